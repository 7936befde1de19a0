/*
 * Hosts the editor page in a native window and carries traffic both ways. Towards the page, note
 * operations, engine events and call answers become script text that passes through runStoring,
 * which moves it to the main queue and holds it in pending_ until loadFinished. Queries that need
 * a result, such as trayItems and noteText, bypass that queue and answer empty while no page is
 * loaded. From the page, handleMessage checks a message, dispatchCall finds its handler, and the
 * reply returns as a script carrying the same id. loaded_ follows the current page, whereas
 * loadedOnce_ stays true after the first load.
 */
#include "ui/notes_window_controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/clock.h"
#include "base/main_thread.h"
#include "base/preferences.h"
#include "platform/system_services.h"
#include "ui/bridge_methods.h"
#include "ui/bridge_script.h"
#include "ui/links.h"
#include "whisper/whisper_downloader.h"

namespace {

// A guard for every call into the editor page: nothing happens while its
// functions are not there (yet).
std::string pageCall(const std::string& call) { return "window.QLApp && QLApp." + call; }

std::string literal(const Json& value) { return base::jsonLiteral(value); }

// Accepts a saved frame whole or not at all: one missing key, non-integer or out-of-range number
// gives none, and restoreFrame then centres the window.
std::optional<platform::WindowFrame> storedFrame(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  std::array<int, 4> parts{};
  constexpr std::array<const char*, 4> keys{"x", "y", "width", "height"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    auto v = it->get<std::int64_t>();
    // Checked while still 64 bits wide, so the cast to int below cannot change the value.
    if (v < -32768 || v > 32767) return std::nullopt;
    parts[i] = static_cast<int>(v);
  }
  platform::WindowFrame frame{parts[0], parts[1], parts[2], parts[3]};
  if (frame.width < NotesWindowController::kMinWidth || frame.height < NotesWindowController::kMinHeight) {
    return std::nullopt;
  }
  return frame;
}

}  // namespace

std::shared_ptr<NotesWindowController> NotesWindowController::create(platform::Application& app,
                                                                     const platform::WebViewFactory& makeWebView,
                                                                     const std::filesystem::path& webFolder,
                                                                     std::shared_ptr<QLSpeechEngine> engine) {
  std::shared_ptr<NotesWindowController> controller(
      new NotesWindowController(app, webFolder, engine ? std::move(engine) : QLSpeechEngine::create()));
  // Setting up is a separate step because it calls shared_from_this, which works only once a
  // shared_ptr owns the controller.
  controller->setUp(makeWebView);
  return controller;
}

NotesWindowController::NotesWindowController(platform::Application& app, const std::filesystem::path& webFolder,
                                             std::shared_ptr<QLSpeechEngine> engine)
    : app_(app), engine_(std::move(engine)), scheme_(webFolder), editorCalls_(engine_) {}

// The engine's and the downloader's callbacks hold the controller weakly and
// stop on their own once it is gone; they are not reset here because the
// engine's queue and the audio thread may be reading them.
NotesWindowController::~NotesWindowController() = default;

// The order matters: the configuration is filled before the view is made from it, and every
// callback is connected before the page starts loading on the last line.
void NotesWindowController::setUp(const platform::WebViewFactory& makeWebView) {
  window_ = app_.makeWindow("Quillet", kWidth, kHeight);
  window_->setMinimumSize(kMinWidth, kMinHeight);
  window_->setDarkAppearance();
  restoreFrame();

  platform::WebViewConfiguration configuration;
  configuration.scheme = LocalScheme::kScheme;
  // The handler lives in the controller, which outlives its view.
  configuration.schemeHandler = [this](const std::string& url) { return scheme_.answer(url); };
  configuration.userScript = bridge_script::source();
  configuration.messageHandler = "ql";
  configuration.persistentStorage = true;
  web_ = makeWebView(configuration);
  window_->setContentView(*web_);

  auto self = shared_from_this();
  web_->onScriptMessage =
      dispatch::weakly(self, [](NotesWindowController& c, const Json& body) { c.handleMessage(body); });
  web_->onLoadFinished = dispatch::weakly(self, [](NotesWindowController& c) { c.loadFinished(); });
  web_->onWebProcessTerminated = dispatch::weakly(self, [](NotesWindowController& c) { c.webProcessTerminated(); });
  std::weak_ptr<NotesWindowController> weak = self;
  // Locked by hand because a decision must be returned even when the controller is gone;
  // navigation is then cancelled.
  web_->decidePolicy = [weak](const platform::NavigationAction& action) {
    auto c = weak.lock();
    return c ? c->decidePolicy(action) : platform::PolicyDecision::Cancel;
  };
  // window.open and target=_blank: the policy above already opened what may
  // be opened; no second window ever appears.
  web_->onNewWindowRequest = [](const platform::NavigationAction&) {};
  web_->onFilesDropped = [weak](const std::vector<std::string>& paths) {
    auto c = weak.lock();
    return c && c->onFilesDropped && c->onFilesDropped(paths);
  };

  window_->onClose = dispatch::weakly(self, [](NotesWindowController& c) { c.windowClosed(); });
  window_->onFrameChange = dispatch::weakly(self, [](NotesWindowController& c) {
    // Moves and resizes come in bursts; the last one counts.
    c.frameSave_.schedule(dispatch::main(), 0.5,
                          dispatch::weakly(c.shared_from_this(), [](NotesWindowController& d) { d.saveFrame(); }));
  });
  // Editing menu commands (Undo, Copy, ...) go to the page.
  window_->onEditingCommand = [weak](const std::string& action) {
    // Pairs the window's action names with the web view's command names. An action outside this
    // table returns false, which leaves it unhandled here.
    static constexpr std::array<std::pair<const char*, const char*>, 6> kCommands{{{"undo", "Undo"},
                                                                                   {"redo", "Redo"},
                                                                                   {"cut", "Cut"},
                                                                                   {"copy", "Copy"},
                                                                                   {"paste", "Paste"},
                                                                                   {"selectAll", "SelectAll"}}};
    auto c = weak.lock();
    if (!c) return false;
    for (const auto& [sel, command] : kCommands) {
      if (action == sel) {
        c->web_->executeEditingCommand(command);
        return true;
      }
    }
    return false;
  };

  settingsCalls_.parentWindow = window_.get();
  settingsCalls_.onShortcutsEnabled = dispatch::weakly(
      self, [](NotesWindowController& c, bool enabled) { c.window_->setKeyboardShortcutsEnabled(enabled); });

  connectEvents();
  web_->load(kPageURL);
}

// Each callback holds the controller weakly, since the engine and the shared downloader can
// outlive it.
void NotesWindowController::connectEvents() {
  auto self = shared_from_this();
  // These run on the engine's queue and the download thread: they only build
  // a script, and run() moves it to the main queue.
  engine_->onPartial = dispatch::weakly(self, [](NotesWindowController& c, const std::string& text) {
    c.emit("partial", Json{{"text", text}});
  });
  engine_->onLevel = dispatch::weakly(self, [](NotesWindowController& c, float level) {
    c.emit("level", Json{{"level", level}});
  });
  engine_->onEnded =
      dispatch::weakly(self, [](NotesWindowController& c, const std::string& text, const std::string& reason) {
        c.emit("ended", Json{{"text", text}, {"reason", reason}});
      });
  engine_->onTranscribing =
      dispatch::weakly(self, [](NotesWindowController& c) { c.emit("transcribing", Json::object()); });
  QLWhisper::Downloader::shared().onProgress =
      dispatch::weakly(self, [](NotesWindowController& c, const std::string& key, double fraction,
                                const std::optional<std::string>& error, bool done) {
        Json data{{"key", key}, {"progress", fraction}, {"done", done}};
        if (error) data["error"] = *error;
        c.emit("model", data);
        // The page hears about success and failure alike, the owner only about success. That
        // notice hops to the main queue, so onModelDownloaded is both read and called there rather
        // than on the download thread.
        if (done && !error) {
          dispatch::main().async(dispatch::weakly(c.shared_from_this(), [](NotesWindowController& d) {
            if (d.onModelDownloaded) d.onModelDownloaded();
          }));
        }
      });
}

// ---------------------------------------------------------------- window

void NotesWindowController::restoreFrame() {
  auto saved = Preferences::shared().value(kFrameKey);
  if (auto frame = saved ? storedFrame(*saved) : std::nullopt) {
    window_->setFrame(*frame);
  } else {
    window_->center();
  }
}

void NotesWindowController::saveFrame() {
  const platform::WindowFrame f = window_->frame();
  // storedFrame would refuse such a size at the next start, so the last usable frame is kept
  // instead of being overwritten.
  if (f.width < kMinWidth || f.height < kMinHeight) return;
  Json value{{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}};
  // A window moved and put back causes no write; with nothing stored yet the comparison differs
  // and the first frame is written.
  if (Preferences::shared().value(kFrameKey) != value) Preferences::shared().set(kFrameKey, value);
}

void NotesWindowController::show() { window_->show(); }

// The call expands to "window.QLApp && QLApp.flush && QLApp.flush()", so a page lacking the
// function is left alone. Nothing waits for the result here, unlike in flush().
void NotesWindowController::windowClosed() {
  // The platform has hidden the window already; the page stays alive.
  run(pageCall("flush && QLApp.flush()"));
  // The frame is saved right below, so the delayed save would only repeat it.
  frameSave_.cancel();
  saveFrame();
}

// ---------------------------------------------------------------- scripts

void NotesWindowController::run(const std::string& script) { runStoring(script, nullptr); }

// Hops to the main queue even when called there, so scripts from one caller keep their order and
// loaded_ and pending_ are touched on one thread only. loaded_ is read when the task runs, not
// when the script is handed in: if the page's process is found dead in between, the script waits
// for the reload. If the controller is gone by then, `stored` is not called.
void NotesWindowController::runStoring(const std::string& script, Stored stored) {
  dispatch::main().async(dispatch::weakly(shared_from_this(), [script, stored](NotesWindowController& c) {
    if (c.loaded_) {
      c.evaluatePending({script, stored});
    } else {
      c.pending_.push_back({script, stored});
    }
  }));
}

void NotesWindowController::evaluatePending(PendingScript pending) {
  if (!pending.stored) {
    web_->evaluate(pending.script, nullptr);
    return;
  }
  // The page answers true once the text is in its store; a page whose
  // process ends first answers nothing, which counts as not stored.
  web_->evaluate(pending.script, [stored = std::move(pending.stored)](const std::optional<Json>& result) {
    // Only a JSON true counts; a missing result, another type or the guard's undefined when QLApp
    // is absent reports false.
    stored(result && result->is_boolean() && result->get<bool>());
  });
}

// Event name and data both go in as JSON literals, so quotes or line breaks in a transcript cannot
// end the script's string early.
void NotesWindowController::emit(const std::string& event, const Json& data) {
  run("window.__qlEmit(" + literal(event) + ", " + literal(data) + ")");
}

// The id is the number the page sent with its call, and the second argument tells success (true)
// from failure (false, in reject).
void NotesWindowController::resolve(std::int64_t id, const Json& data) {
  run("window.__qlResolve(" + std::to_string(id) + ", true, " + literal(data) + ")");
}

void NotesWindowController::reject(std::int64_t id, const std::string& code, const std::string& message) {
  run("window.__qlResolve(" + std::to_string(id) + ", false, " + literal(Json{{"code", code}, {"message", message}}) +
      ")");
}

// Runs after every load, including the reload after a dead web process. Waiting scripts go first,
// then the first-load actions, then onLoaded, so the later two find the queued work already handed
// to the page.
void NotesWindowController::loadFinished() {
  loaded_ = true;
  std::vector<PendingScript> scripts;
  // Emptied before evaluating, so a later load cannot run the same scripts again.
  scripts.swap(pending_);
  for (auto& script : scripts) evaluatePending(std::move(script));
  loadedOnce_ = true;
  // The list is taken out first and loadedOnce_ is already true, so an action may itself call
  // whenLoaded: it runs at once and does not alter the vector being walked.
  for (auto& action : std::exchange(afterFirstLoad_, {})) action();
  if (onLoaded) onLoaded();
}

// After a web process has died this still runs the action at once, even during the reload; scripts
// the action starts through run() wait in pending_ as usual.
void NotesWindowController::whenLoaded(std::function<void()> action) {
  if (loadedOnce_) return action();
  afterFirstLoad_.push_back(std::move(action));
}

void NotesWindowController::webProcessTerminated() {
  // Cleared before reloading so that new scripts queue up for the fresh page instead of going to
  // one that is not ready.
  loaded_ = false;
  web_->load(kPageURL);
}

// ---------------------------------------------------------------- notes

void NotesWindowController::insertAtCursor(const std::string& text, Stored stored) {
  runStoring(pageCall("insertDictation(" + literal(text) + ")"), std::move(stored));
}

// The id is made here and returned before the page has seen the note. Later calls such as
// liveChunk can use it straight away, because their scripts queue behind this one. At clock time
// 1700000000.1234 the prefix "Recording" gives "Recording-1700000000123".
std::string NotesWindowController::addNote(const std::string& prefix, const std::string& text, Stored stored) {
  const auto ms = static_cast<std::int64_t>(std::floor(base::Clock::shared().now() * 1000.0));
  std::string id = prefix + "-" + std::to_string(ms);
  runStoring(pageCall("addNote(" + literal(id) + ", " + literal(text) + ")"), std::move(stored));
  return id;
}

void NotesWindowController::addRecording(const std::string& text, Stored stored) {
  addNote("Recording", text, std::move(stored));
}

void NotesWindowController::liveChunk(const std::string& id, const std::string& text, bool atCursor) {
  run(pageCall("liveChunk(" + literal(id) + ", " + literal(text) + ", " + (atCursor ? "true" : "false") + ")"));
}

// The window appears immediately, even if the page is still loading; the note opens when the
// queued script gets its turn.
void NotesWindowController::openNote(const std::string& id) {
  show();
  app_.bringToFront();
  run(pageCall("openNote(" + literal(id) + ")"));
}

void NotesWindowController::deleteNote(const std::string& id) { run(pageCall("deleteNote(" + literal(id) + ")")); }

void NotesWindowController::openSettings() {
  show();
  app_.bringToFront();
  run(pageCall("openSettings()"));
}

// Must be called on the main thread, since it reads loaded_ and the view directly. While no page
// is loaded, completion runs before this returns; otherwise it runs with the page's answer.
void NotesWindowController::trayItems(std::function<void(const Json& items)> completion) {
  if (!completion) return;
  if (!loaded_) {
    completion(Json::array());
    return;
  }
  // The page sends the list as JSON text, which is parsed again here; a page without trayItems
  // sends '[]'.
  web_->evaluate("window.QLApp && QLApp.trayItems ? JSON.stringify(QLApp.trayItems(50)) : '[]'",
                 [completion](const std::optional<Json>& result) {
                   Json items = base::parseJson(result && result->is_string() ? result->get<std::string>() : "[]");
                   // One entry that is not an object discards the whole list, so the receiver can
                   // read fields from each item without checking its type.
                   bool usable = items.is_array() &&
                                 std::all_of(items.begin(), items.end(), [](const Json& i) { return i.is_object(); });
                   if (usable) {
                     completion(items);
                   } else {
                     completion(Json::array());
                   }
                 });
}

void NotesWindowController::noteText(const std::string& id, std::function<void(const std::string& text)> completion) {
  if (!completion) return;
  if (!loaded_) {
    completion("");
    return;
  }
  // The id goes in as a literal, and any answer that is not a string becomes "".
  web_->evaluate("window.QLApp && QLApp.noteText ? QLApp.noteText(" + literal(id) + ") : ''",
                 [completion](const std::optional<Json>& result) {
                   completion(result && result->is_string() ? result->get<std::string>() : std::string());
                 });
}

void NotesWindowController::flush(std::function<void()> completion) {
  if (!loaded_) {
    if (completion) completion();
    return;
  }
  // Whichever comes first, the page's answer or the time limit, completes.
  auto once = std::make_shared<std::function<void()>>(std::move(completion));
  // Both paths share one completion. The first to arrive takes it and clears the slot before
  // calling, so the second finds it empty, as does a call made from within the completion. Only
  // the slot is captured, so the time limit still completes after the controller is gone.
  auto finish = [once] {
    if (!*once) return;
    auto taken = std::move(*once);
    *once = nullptr;
    taken();
  };
  // The page's flush resolves once IndexedDB holds every change; waiting for
  // it (within the limit) keeps a quit from cutting the last write short.
  web_->callAsyncFunction("if (window.QLApp && QLApp.flush) await QLApp.flush(); return true;",
                          [finish](const std::optional<Json>&) { finish(); });
  dispatch::main().asyncAfter(kFlushLimit, finish);
  // A move made within the last half second would otherwise still be waiting for its delayed save.
  frameSave_.cancel();
  saveFrame();
}

// ---------------------------------------------------------------- bridge

void NotesWindowController::handleMessage(const Json& body) {
  // Only our own page may call: the policy keeps every frame on qlapp, and a
  // message from anything else (a page still on about:blank) is dropped.
  if (web_->url().rfind(kOrigin, 0) != 0) return;
  if (!body.is_object()) return;
  auto id = body.find("id");
  auto method = body.find("method");
  // Without a usable id there is no call to answer, so a malformed message is dropped silently
  // rather than rejected.
  if (id == body.end() || !id->is_number_integer() || method == body.end() || !method->is_string()) return;
  // Ids above 9223372036854775807 do not fit the signed type; converted, they would answer under a
  // number the page never sent.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) return;
  // By reference: a copy recurses once per nesting level of the page's value.
  static const Json kNoArgs = Json::object();
  auto args = body.find("args");
  const Json& given = args != body.end() && args->is_object() ? *args : kNoArgs;
  dispatchCall(id->get<std::int64_t>(), method->get<std::string>(), given);
}

// A handler may keep the reply and answer later: once the controller is gone the answer is
// dropped. Both functions end in run(), so answering from another thread is fine too.
CallReply NotesWindowController::replyFor(std::int64_t id) {
  std::weak_ptr<NotesWindowController> weak = shared_from_this();
  return CallReply{[weak, id](const Json& data) {
                     if (auto c = weak.lock()) c->resolve(id, data);
                   },
                   [weak, id](const std::string& code, const std::string& message) {
                     if (auto c = weak.lock()) c->reject(id, code, message);
                   }};
}

void NotesWindowController::dispatchCall(std::int64_t id, const std::string& method, const Json& args) {
  DCHECK_ON_MAIN_THREAD();
  CallReply reply = replyFor(id);
  const BridgeMethod* row = bridge::find(method);
  // Rejected rather than ignored, so that the page's pending call ends with an error instead of
  // waiting forever.
  if (!row) {
    reply.reject("unimplemented", "Unknown method " + method);
    return;
  }
  BridgeTargets targets{editorCalls_, settingsCalls_};
  row->handler(targets, args, reply);
}

// Clicking an https link opens it in the default application and cancels the navigation here; the
// same address reached by a redirect or script is cancelled without opening anything. Only the
// local scheme and "about" load in the view, and an address without a scheme matches neither.
platform::PolicyDecision NotesWindowController::decidePolicy(const platform::NavigationAction& action) {
  if (!action.url) return platform::PolicyDecision::Cancel;
  auto scheme = links::schemeOf(*action.url);
  if (scheme == LocalScheme::kScheme) return platform::PolicyDecision::Allow;
  if (action.type == platform::NavigationType::LinkActivated && links::isExternal(*action.url)) {
    platform::SystemSettings::shared().openURL(*action.url);
  }
  return scheme == "about" ? platform::PolicyDecision::Allow : platform::PolicyDecision::Cancel;
}
