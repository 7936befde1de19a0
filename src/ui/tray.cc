/*
 * Drives the status icon and the small web page in the popover behind it. A plain click toggles
 * the popover, while a secondary or Control click pops up the app's menu. The popover and its page
 * are built on first use and then kept; scripts reach the page through run(), and its messages
 * come back through handleMessage(), which finds a handler by method name. Handlers answer with
 * resolve() under the call's id, some of them later, holding the tray weakly so that a late answer
 * cannot keep it alive. Monitors for presses outside the popover are installed by show() and
 * removed on closing.
 */
#include "ui/tray.h"

#include <cstdio>

#include "base/main_thread.h"
#include "base/text.h"
#include "platform/modifiers.h"
#include "platform/system_services.h"
#include "transcribe/media_types.h"
#include "triggers/desktop_settings.h"
#include "ui/links.h"

#ifndef QUILLET_VERSION
#define QUILLET_VERSION ""
#endif

namespace {

// The `&&` guard turns the script into a no-op while the page has not defined the function yet, as
// on the first show.
constexpr const char* kUpdateScript = "window.__trayUpdate && __trayUpdate()";

std::string dragScript(bool active) {
  return std::string("window.__trayDrag && __trayDrag(") + (active ? "true" : "false") + ")";
}

// As file names go: "Talk.M4A" -> "m4a"; ".mp3" (a hidden file) has none.

}  // namespace

std::shared_ptr<Tray> Tray::create(platform::Application& app, std::weak_ptr<NotesWindow> notes,
                                   const platform::Menu& menu, platform::TrayPlatform platform,
                                   const std::filesystem::path& webFolder) {
  // Construction and setUp() are separate steps because setUp() calls shared_from_this(), which
  // needs a shared_ptr that already owns the tray.
  std::shared_ptr<Tray> tray(new Tray(app, std::move(notes), menu, std::move(platform), webFolder));
  tray->setUp();
  return tray;
}

Tray::Tray(platform::Application& app, std::weak_ptr<NotesWindow> notes, const platform::Menu& menu,
           platform::TrayPlatform platform, const std::filesystem::path& webFolder)
    : app_(app), notes_(std::move(notes)), menu_(menu), platform_(std::move(platform)), scheme_(webFolder) {
  jobs = [] { return Json::array(); };
  transcribe = [](const std::string& path) {
    std::fprintf(stderr, "Quillet: file transcription is not in this build; not starting a job for %s\n", path.c_str());
  };
}

Tray::~Tray() { removeMonitors(); }

void Tray::setUp() {
  statusItem_ = platform_.makeStatusItem ? platform_.makeStatusItem() : nullptr;
  // Without a status item the rest still works: setState() keeps icon_ up to date and open() can
  // show the popover.
  if (!statusItem_) return;
  statusItem_->setIcon(icon_);
  statusItem_->setMenu(menu_);
  // The application object lives as long as the app; the tray does too.
  statusItem_->onMenuWillOpen = [&app = app_] { app.statusMenuWillOpen(); };
  statusItem_->onMenuAction = [&app = app_](const std::string& action) { app.performMenuAction(action); };
  statusItem_->onClick =
      dispatch::weakly(shared_from_this(), [](Tray& t, const platform::StatusClick& click) { t.clicked(click); });
}

// ---------------------------------------------------------------- icon

void Tray::setState(State state) {
  DCHECK_ON_MAIN_THREAD();
  // Drops a pending return to the plain icon. Otherwise done followed by processing within
  // kDoneSeconds would lose the processing dot when the old timer fired.
  doneWork_.cancel();
  switch (state) {
    case State::normal:
      icon_ = iconWith(std::nullopt);
      break;
    case State::processing:
      icon_ = iconWith(kProcessingDot);
      break;
    case State::done:
      icon_ = iconWith(kDoneDot);
      doneWork_.schedule(dispatch::main(), kDoneSeconds, dispatch::weakly(shared_from_this(), [](Tray& t) {
                           t.icon_ = iconWith(std::nullopt);
                           if (t.statusItem_) t.statusItem_->setIcon(t.icon_);
                         }));
      update();
      break;
  }
  if (statusItem_) statusItem_->setIcon(icon_);
}

// ---------------------------------------------------------------- popover

void Tray::clicked(const platform::StatusClick& click) {
  DCHECK_ON_MAIN_THREAD();
  const bool control = (click.modifierFlags & platform::kControlFlag) != 0;
  // Control with the primary button counts as a secondary click.
  if (click.button == platform::StatusClick::Button::secondary || control) {
    app_.popUpStatusMenu(click.position.x, click.position.y);
  } else {
    toggle(click.position);
  }
}

bool Tray::isOpen() const { return popover_ && popover_->isShown(); }

void Tray::makePopover() {
  // Runs its body once. When either factory is unset popover_ stays null, which is what open() and
  // show() test for afterwards.
  if (popover_ || !platform_.makePopover || !platform_.makeWebView) return;
  platform::WebViewConfiguration configuration;
  configuration.scheme = LocalScheme::kScheme;
  // The scheme lives in the tray, which outlives its view.
  configuration.schemeHandler = [this](const std::string& url) { return scheme_.answer(url); };
  configuration.messageHandler = "tray";
  popover_ = platform_.makePopover();
  web_ = platform_.makeWebView(configuration);
  popover_->setContentView(*web_);

  auto self = shared_from_this();
  web_->onScriptMessage = dispatch::weakly(self, [](Tray& t, const Json& body) { t.handleMessage(body); });
  std::weak_ptr<Tray> weak = self;
  // The page stays on qlapp; links go through the "link" call.
  web_->decidePolicy = [](const platform::NavigationAction& action) {
    auto scheme = action.url ? links::schemeOf(*action.url) : std::nullopt;
    // An action without a URL has no scheme, matches neither name and is cancelled, as is an https
    // link followed inside the page.
    return scheme == LocalScheme::kScheme || scheme == "about" ? platform::PolicyDecision::Allow
                                                               : platform::PolicyDecision::Cancel;
  };
  web_->onNewWindowRequest = [](const platform::NavigationAction&) {};
  // The tray keeps its view after the web process ends, so the page is loaded afresh into the same
  // one.
  web_->onWebProcessTerminated = dispatch::weakly(self, [](Tray& t) { t.web_->load(kPageURL); });

  popover_->onEscape = [weak] {
    auto t = weak.lock();
    if (!t || !t->isOpen()) return false;
    t->close();
    return true;
  };
  popover_->onDragEnter = [weak](const std::vector<std::string>& paths) {
    auto t = weak.lock();
    // One usable file is enough to accept the drag; onDrop filters the list again and skips the
    // others.
    if (!t || usableFiles(paths).empty()) return false;
    t->run(dragScript(true));
    return true;
  };
  popover_->onDragExit = dispatch::weakly(self, [](Tray& t) { t.run(dragScript(false)); });
  popover_->onDrop = [weak](const std::vector<std::string>& paths) {
    auto t = weak.lock();
    if (!t) return false;
    const auto files = usableFiles(paths);
    // The page's drag state is cleared here as well, even when no file is usable. With one media
    // file and one other file, a single job starts and the drop reports true.
    t->run(dragScript(false));
    for (const auto& file : files) {
      if (t->transcribe) t->transcribe(file);
    }
    return !files.empty();
  };
  // Covers a popover that closes without going through close(). When both run, the second cleanup
  // finds an empty monitor list and nothing pending.
  popover_->onClosed = dispatch::weakly(self, [](Tray& t) {
    t.removeMonitors();
    t.pendingClose_.cancel();
  });
  // Loading comes last, so the message and navigation handlers are in place before the page can
  // use them.
  web_->load(kPageURL);
}

void Tray::toggle(platform::ScreenPoint anchor) {
  DCHECK_ON_MAIN_THREAD();
  if (isOpen()) {
    close();
    return;
  }
  show(anchor);
}

void Tray::open() {
  DCHECK_ON_MAIN_THREAD();
  if (isOpen()) return;
  // Built here already because the anchor comes from the popover's own pointer(); the second
  // makePopover() call inside show() returns at once.
  makePopover();
  if (popover_) show(popover_->pointer());
}

void Tray::show(platform::ScreenPoint anchor) {
  makePopover();
  if (!popover_) return;
  update();
  popover_->showNear(anchor);
  installMonitors();
}

void Tray::close() {
  DCHECK_ON_MAIN_THREAD();
  if (popover_) popover_->close();
  removeMonitors();
  pendingClose_.cancel();
}

void Tray::installMonitors() {
  // Showing an open popover again must not register a second set of monitors.
  removeMonitors();
  auto& monitors = platform::EventMonitors::shared();
  auto self = shared_from_this();
  outside_.push_back(monitors.addGlobalMonitor(
      platform::kLeftMouseDownMask | platform::kRightMouseDownMask, dispatch::weakly(self, [](Tray& t, const auto&) {
        // Presses inside the popover reach these monitors too; only others count.
        if (!t.popover_ || t.popover_->containsPointer()) return;
        // The close waits kCloseDelay so a drag can still cancel it: a press followed by movement
        // within that time keeps the popover open, a plain click outside closes it.
        t.pendingClose_.schedule(dispatch::main(), kCloseDelay,
                                 dispatch::weakly(t.shared_from_this(), [](Tray& u) { u.close(); }));
      })));
  // A press that becomes a drag (a file on its way to the popover) keeps it open.
  outside_.push_back(monitors.addGlobalMonitor(
      platform::kLeftMouseDraggedMask, dispatch::weakly(self, [](Tray& t, const auto&) { t.pendingClose_.cancel(); })));
}

void Tray::removeMonitors() {
  for (auto handle : outside_) {
    if (handle) platform::EventMonitors::shared().removeMonitor(handle);
  }
  outside_.clear();
}

std::vector<std::string> Tray::usableFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> usable;
  for (const auto& path : paths) {
    if (Transcriber::isMediaPath(path)) usable.push_back(path);
  }
  return usable;
}

// ---------------------------------------------------------------- page

void Tray::run(const std::string& script) {
  // With no view yet the script is dropped, not queued. The result of the evaluation is ignored.
  if (web_) web_->evaluate(script, nullptr);
}

void Tray::update() { run(kUpdateScript); }

void Tray::jobsChanged() { update(); }

void Tray::resolve(std::int64_t id, const Json& result) {
  // The result goes in as a JSON literal, so text in it cannot end the script early: id 7 with
  // true gives window.__trayResolve(7, true).
  run("window.__trayResolve(" + std::to_string(id) + ", " + base::jsonLiteral(result) + ")");
}

void Tray::handleMessage(const Json& body) {
  DCHECK_ON_MAIN_THREAD();
  // Only our own page may call (a page still on about:blank may not).
  if (!web_ || web_->url().rfind(kOrigin, 0) != 0) return;
  auto call = tray_calls::parse(body);
  // A message that does not parse yields no id to answer, so it is dropped; an unknown method has
  // one and is answered with false.
  if (!call) return;
  const TrayMethod* row = tray_calls::find(call->method);
  if (!row) {
    resolve(call->id, false);
    return;
  }
  row->handler(*this, *call);
}

void Tray::callItems(const TrayCall& call) {
  auto notes = notes_.lock();
  if (!notes) return;
  notes->trayItems(dispatch::weakly(shared_from_this(), [id = call.id](Tray& t, const Json& items) {
    Json jobs = t.jobs ? t.jobs() : Json::array();
    // A jobs hook that returns something other than an array is replaced by an empty list, so the
    // page can rely on the type.
    t.resolve(id, Json{{"items", items},
                       {"jobs", jobs.is_array() ? jobs : Json::array()},
                       {"hotkey", DesktopSettings::recordHotkey().label()},
                       {"version", QUILLET_VERSION}});
  }));
}

void Tray::callCopy(const TrayCall& call) {
  auto notes = notes_.lock();
  if (!notes) return;
  notes->noteText(call.text("id"),
                  dispatch::weakly(shared_from_this(), [id = call.id](Tray& t, const std::string& text) {
                    if (t.copyText) t.copyText(text);
                    t.resolve(id, true);
                  }));
}

void Tray::callOpen(const TrayCall& call) {
  close();
  if (auto notes = notes_.lock()) notes->openNote(call.text("id"));
  resolve(call.id, true);
}

void Tray::callEdit(const TrayCall& call) {
  // Unlike callOpen(), this leaves the popover open while the note is shown in the editor.
  if (auto notes = notes_.lock()) notes->openNote(call.text("id"));
  resolve(call.id, true);
}

void Tray::callDelete(const TrayCall& call) {
  if (auto notes = notes_.lock()) notes->deleteNote(call.text("id"));
  // The editor page deletes first; then the tray page reloads its list.
  dispatch::main().asyncAfter(kDeleteAnswerDelay,
                              dispatch::weakly(shared_from_this(), [id = call.id](Tray& t) { t.resolve(id, true); }));
}

void Tray::callEditor(const TrayCall& call) {
  close();
  if (openEditor) openEditor();
  resolve(call.id, true);
}

void Tray::callUpload(const TrayCall& call) {
  close();
  resolve(call.id, true);
  // The picker starts in a later turn of the main queue, after this handler has returned with the
  // popover closed and the call answered.
  dispatch::main().async(dispatch::weakly(shared_from_this(), [](Tray& t) {
    if (t.pickFile) t.pickFile();
  }));
}

void Tray::callSettings(const TrayCall& call) {
  close();
  if (openSettings) openSettings();
  resolve(call.id, true);
}

// The call gets no answer, since the app is being asked to quit.
void Tray::callQuit(const TrayCall&) { app_.terminate(); }

void Tray::callLink(const TrayCall& call) {
  const std::string url = call.text("url");
  // Both tests must pass before the system opens the link; anything else is ignored, yet the page
  // still gets true and its call ends.
  if (links::isExternal(url) && links::schemeOf(url) == "https") platform::SystemSettings::shared().openURL(url);
  resolve(call.id, true);
}
