/*
 * Connects the notes window, dictation, tray, shortcuts and background jobs, and turns menu,
 * hotkey, tray and remote triggers into calls on them. Launch builds these parts in dependency
 * order, since later ones are handed the notes window or the status menu. Named actions go through
 * perform(), while hotkeys and Control taps call dictation and the editor directly. Callbacks that
 * reach back into this object hold it weakly, so they do not keep it alive. Quitting is a two-step
 * exchange that gives the editor page a limited time to save.
 */
#include "app/app_delegate.h"

#include "app/paste.h"
#include "app/privacy.h"
#include "app/recording_recovery.h"
#include "app/remote_actions.h"
#include "base/preferences.h"
#include "platform/global_hotkeys.h"
#include "platform/notify.h"
#include "platform/system_services.h"
#include "speech/pending_recordings.h"
#include "speech/speech_engine.h"
#include "transcribe/file_jobs.h"
#include "triggers/desktop_settings.h"
#include "triggers/hotkeys.h"
#include "video/video_watcher.h"
#include "whisper/whisper_transcriber.h"

using platform::MenuItem;

namespace {

// The longest a quit waits for the page's flush; after that the quit goes ahead without it.
constexpr double kQuitFlushLimit = 1.5;

// A call into the editor page that does nothing while the page is not ready.
std::string editorCall(const std::string& call) { return "window.QLApp && QLApp." + call; }

}  // namespace

// Just stores the factories. They run at launch instead, because the wiring calls
// shared_from_this(), which needs a shared_ptr to own this object already. An empty makeTray is
// allowed and gives an app without a tray.
AppDelegate::AppDelegate(platform::Application& app, NotesFactory makeNotes, TrayFactory makeTray)
    : app_(app), makeNotes_(std::move(makeNotes)), makeTray_(std::move(makeTray)) {}

// The tokens stay unset if launch never ran, hence the checks.
AppDelegate::~AppDelegate() {
  if (settingsObserver_) NotificationCenter::shared().removeObserver(settingsObserver_);
  if (speechObserver_) NotificationCenter::shared().removeObserver(speechObserver_);
  if (preferencesObserver_) NotificationCenter::shared().removeObserver(preferencesObserver_);
}

// Items carry an action name, not a callback. Names such as newNote and find are handled in
// perform(); names such as undo, hide and quit are not, and perform() answers false for them.
void AppDelegate::buildMainMenu() {
  auto submenu = [](std::string title, platform::Menu items) {
    auto menu = MenuItem::make(std::move(title), "");
    menu->submenu = std::move(items);
    return menu;
  };
  using platform::kAltFlag;
  using platform::kCommandFlag;
  using platform::kShiftFlag;
  mainMenu_ = {
      submenu("", {MenuItem::make("About Quillet", "about"), MenuItem::separator(),
                   MenuItem::make("Settings…", "openSettings", ","), MenuItem::separator(),
                   MenuItem::make("Hide Quillet", "hide", "h"),
                   MenuItem::make("Hide Others", "hideOthers", "h", kAltFlag | kCommandFlag), MenuItem::separator(),
                   MenuItem::make("Quit Quillet", "quit", "q")}),
      submenu("File",
              {MenuItem::make("New Note", "newNote", "n"), MenuItem::make("Transcribe a File…", "transcribeFile", "o"),
               MenuItem::separator(), MenuItem::make("Close Window", "closeWindow", "w")}),
      submenu("Edit",
              {MenuItem::make("Undo", "undo", "z"), MenuItem::make("Redo", "redo", "z", kShiftFlag | kCommandFlag),
               MenuItem::separator(), MenuItem::make("Cut", "cut", "x"), MenuItem::make("Copy", "copy", "c"),
               MenuItem::make("Paste", "paste", "v"), MenuItem::make("Select All", "selectAll", "a"),
               MenuItem::separator(), MenuItem::make("Find in Note", "find", "f"),
               MenuItem::make("Find in All Notes", "findAll", "f", kShiftFlag | kCommandFlag)}),
      submenu("Window", {MenuItem::make("Minimize", "minimize", "m"), MenuItem::make("Editor", "showNotes", "0")}),
  };
}

// The hint, access and login entries are shared between the menu and member pointers, so a later
// setTitle or setChecked through the member changes the entry in the menu. Those members are null
// until this has run.
void AppDelegate::buildStatusMenu() {
  auto disabled = [](std::string title) {
    auto item = MenuItem::make(std::move(title), "");
    item->setEnabled(false);
    return item;
  };
  // Both titles start empty and are filled by showShortcutHints(), which launch reaches through
  // applySettings().
  hintItem_ = disabled("");
  hint2Item_ = disabled("");
  accessItem_ = MenuItem::make("Allow typing into other apps…", "openAccessibility", "");
  loginItem_ = MenuItem::make("Open at Login", "toggleLogin", "");
  loginItem_->checkable = true;
  // First, for hosts that open this menu on a left click too (GNOME's
  // AppIndicator extension): the popover has no other way in there.
  statusMenu_ = {MenuItem::make("Open Quillet Panel", "openPanel", ""),
                 MenuItem::make("Open Editor", "showNotes", ""),
                 MenuItem::make("New Note", "newNote", ""),
                 MenuItem::make("Transcribe a File…", "transcribeFile", ""),
                 MenuItem::make("Settings…", "openSettings", ""),
                 MenuItem::separator(),
                 hintItem_,
                 hint2Item_,
                 disabled("Double tap Control: start / stop · triple tap: Live"),
                 accessItem_,
                 loginItem_,
                 MenuItem::separator(),
                 MenuItem::make("Quit Quillet", "quit", "q")};
  // Marks the entries that perform() handles. Disabled lines have no action to send, and quit is
  // left out because perform() does not know it.
  for (auto& item : statusMenu_) {
    if (!item->action.empty() && item->action != "quit") item->targetIsDelegate = true;
  }
}

// The order matters: the notes window comes before the jobs and dictation that receive it, the
// status menu before the tray that is given it, and dictation before the tray and shortcut
// callbacks that use it.
void AppDelegate::applicationDidFinishLaunching() {
  preferencesObserver_ = NotificationCenter::shared().addObserver(
      kPreferencesSetAside, dispatch::main(),
      dispatch::weakly(shared_from_this(), [](AppDelegate& self) { self.tellAboutDamagedPreferences(); }));
  // The file may have been read (and set aside) before anyone listened.
  tellAboutDamagedPreferences();
  buildMainMenu();
  app_.setMainMenu(mainMenu_);
  for (const auto& trigger : remote_actions::kTriggers) app_.exposeAction(std::string(trigger.action));
  notes_ = makeNotes_(app_);
  notes_->window().setMenuBar(mainMenu_);
  FileJobs::shared().notes = notes_;
  VideoWatcher::shared().notes = notes_;
  notes_->onFilesDropped = [](const std::vector<std::string>& paths) {
    return FileJobs::shared().transcribeDropped(paths);
  };
  dictation_ = Dictation::make(notes_);
  // Dictations a quit or crash interrupted while they were transcribed.
  RecordingRecovery::start(notes_);
  // The on-device recogniser's model takes a second and a hundred megabytes
  // to load: loaded at launch, the first dictation does not wait for it. It
  // starts once the editor page has loaded, so it does not hold up the page.
  notes_->whenLoaded(
      [] { dispatch::global(dispatch::Qos::Utility).async([] { QLSpeechEngine::prepareRecognizers(); }); });
  buildStatusMenu();
  app_.setStatusMenu(statusMenu_);
  connectTray();
  connectShortcuts();
  // The observer below hears later changes alone, so the settings in force at launch are applied
  // by hand. This comes after connectShortcuts(), so the tap callbacks are in place before taps
  // can start.
  applySettings();
  settingsObserver_ = NotificationCenter::shared().addObserver(
      kDesktopSettingsChanged, dispatch::main(),
      dispatch::weakly(shared_from_this(), [](AppDelegate& self) { self.applySettings(); }));
  // A key or engine set now may let videos waiting after a failure go on.
  speechObserver_ = NotificationCenter::shared().addObserver(kSpeechSettingsChanged, dispatch::main(),
                                                             [] { VideoWatcher::shared().retry(); });
  showNotes();
}

// Launch and the observer can both report the same damaged file. Remembering its path keeps that
// to one notification, while a copy set aside under another path is announced again.
void AppDelegate::tellAboutDamagedPreferences() {
  auto aside = Preferences::shared().damagedCopy();
  if (!aside || aside->string() == toldAboutDamagedFile_) return;
  toldAboutDamagedFile_ = aside->string();
  Notify::post("Quillet's settings were reset",
               "The settings file was damaged, so Quillet started with default settings. The damaged file is kept as " +
                   toldAboutDamagedFile_ + ".");
}

// Labels "A" and "B" give "A, B is taken by another app…". An empty list would leave the sentence
// without a subject, so the caller checks for that first.
std::string AppDelegate::shortcutsTakenMessage(const std::vector<std::string>& labels) {
  std::string joined;
  for (const auto& label : labels) joined += (joined.empty() ? "" : ", ") + label;
  return joined + " is taken by another app. Choose another shortcut in Settings.";
}

// Without a factory, or when it returns null, the app runs with no tray and the job and dictation
// callbacks below stay unset. dictation_ must exist by now.
void AppDelegate::connectTray() {
  if (!makeTray_) return;
  tray_ = makeTray_(app_, notes_, statusMenu_);
  if (!tray_) return;
  auto self = shared_from_this();
  tray_->openEditor = dispatch::weakly(self, [](AppDelegate& d) { d.showNotes(); });
  tray_->openSettings = dispatch::weakly(self, [](AppDelegate& d) {
    if (d.notes_) d.notes_->openSettings();
  });
  tray_->copyText = [](const std::string& text) { Paste::copyOnly(text); };
  tray_->pickFile = dispatch::weakly(self, [](AppDelegate& d) { d.perform("transcribeFile"); });
  tray_->jobs = [] { return FileJobs::shared().snapshot(); };
  tray_->transcribe = [](const std::string& path) { FileJobs::shared().transcribe(path); };
  FileJobs::shared().onChange = dispatch::weakly(self, [](AppDelegate& d) {
    if (d.tray_) d.tray_->jobsChanged();
  });
  // The state crosses over by its number, so Dictation::TrayState and Tray::State must keep
  // matching values. Reordering one alone would show the wrong state.
  dictation_->onTrayState = dispatch::weakly(self, [](AppDelegate& d, Dictation::TrayState state) {
    if (d.tray_) d.tray_->setState(static_cast<Tray::State>(state));
  });
}

// Holding the record key pairs begin(false) on press with releaseHold() on release, while a double
// tap calls begin(true) and has no release. The callbacks use dictation_ unchecked, so it must be
// made first.
void AppDelegate::connectShortcuts() {
  auto& hotkeys = Hotkeys::shared();
  auto self = shared_from_this();
  hotkeys.recordDown = dispatch::weakly(self, [](AppDelegate& d) { d.dictation_->begin(false); });
  hotkeys.recordUp = dispatch::weakly(self, [](AppDelegate& d) { d.dictation_->releaseHold(); });
  hotkeys.editor = dispatch::weakly(self, [](AppDelegate& d) { d.toggleEditor(); });
  // A double or triple tap of Control, or where taps cannot be seen (Wayland) the desktop's shortcut for it.
  hotkeys.toggle = taps_->onDouble = dispatch::weakly(self, [](AppDelegate& d) { d.dictation_->begin(true); });
  hotkeys.live = taps_->onTriple = dispatch::weakly(self, [](AppDelegate& d) { d.dictation_->toggleLive(); });
  platform::GlobalHotkeyService::shared().onBoundTriggersChanged =
      dispatch::weakly(self, [](AppDelegate& d) { d.showShortcutHints(); });
  // Applied after the callbacks are set, so a shortcut that works at once has something to call.
  // The result lists the labels that could not be claimed.
  auto refused = hotkeys.apply();
  if (!refused.empty()) dictation_->hud().flash(shortcutsTakenMessage(refused), 5);
}

// Runs at launch and after any desktop setting changes, so start() or stop() may be called again
// though the tap setting is the same.
void AppDelegate::applySettings() {
  if (DesktopSettings::controlTaps()) {
    taps_->start();
  } else {
    taps_->stop();
  }
  VideoWatcher::shared().apply();
  showShortcutHints();
}

// Also runs when the desktop reports new bindings, so the hints follow the keys really in force. A
// record label of "F9" reads "Hold F9 anywhere to dictate"; an empty label points to Settings
// instead.
void AppDelegate::showShortcutHints() {
  const std::string record = DesktopSettings::triggerLabel(Hotkeys::kRecordId);
  const std::string editor = DesktopSettings::triggerLabel(Hotkeys::kEditorId);
  // Where the desktop binds the keys it may not have yet (asked at start, or refused).
  if (hintItem_) {
    hintItem_->setTitle(record.empty() ? "No dictation shortcut yet: see Settings > Shortcuts"
                                       : "Hold " + record + " anywhere to dictate");
  }
  if (hint2Item_) {
    hint2Item_->setTitle(editor.empty() ? "No editor shortcut yet: see Settings > Shortcuts"
                                        : editor + " shows or hides the editor");
  }
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (hasVisibleWindows) return true;
  showNotes();
  return true;
}

// With no notes window there is nothing to save, so the quit goes ahead at once. Otherwise the
// reply is Later, and the real answer comes from whichever is first: the finished flush or the
// deadline.
platform::TerminateReply AppDelegate::applicationShouldTerminate() {
  if (!notes_) return platform::TerminateReply::Now;
  // Cleared for each request, or a flag left from an earlier quit would swallow this answer.
  terminateAnswered_ = false;
  // Both paths share this callback. The flag lets the first one through and drops the second, so
  // one request is answered once.
  auto answer = dispatch::weakly(shared_from_this(), [](AppDelegate& self) {
    if (self.terminateAnswered_) return;
    self.terminateAnswered_ = true;
    self.flushDeadline_.cancel();
    self.app_.answerQuitRequest(true);
  });
  // A page that never answers must not keep the app from quitting.
  flushDeadline_.schedule(dispatch::main(), kQuitFlushLimit, answer);
  // Queued on the main queue even if the flush finishes immediately, so the answer cannot come
  // before Later is returned. The deadline uses the same queue, so the flag needs no lock.
  notes_->flush([answer]() mutable { dispatch::main().async(answer); });
  return platform::TerminateReply::Later;
}

void AppDelegate::applicationWillTerminate() {
  // A recording still being written must be whole on disk for the next start.
  PendingRecordings::shared().finishWrites();
  QLWhisper::unloadBeforeExit();
}

// Menus are told apart by address, so an equal copy of the status menu is not refreshed. Login and
// typing permission can change outside the app, so they are read at each opening.
void AppDelegate::menuWillOpen(const platform::Menu& menu) {
  if (&menu != &statusMenu_) return;
  loginItem_->setChecked(platform::LoginItem::shared().isEnabled());
  accessItem_->setTitle(platform::Accessibility::shared().isTrusted() ? "Typing into other apps: allowed"
                                                                      : "Allow typing into other apps…");
}

void AppDelegate::showNotes() {
  if (!notes_) return;
  notes_->show();
  app_.bringToFront();
}

// Hides only when the editor is visible, focused and in the active app. A window that is open
// behind another app is brought forward instead, so the first press never hides something the user
// could not see.
void AppDelegate::toggleEditor() {
  if (!notes_) return;
  platform::Window& window = notes_->window();
  if (window.isVisible() && window.hasFocus() && app_.isActive()) {
    window.hide();
    app_.hide();
  } else {
    showNotes();
  }
}

// Reads the current state rather than the menu's check mark, which is refreshed when the menu next
// opens.
void AppDelegate::toggleLogin() {
  auto& login = platform::LoginItem::shared();
  Result<void> outcome = login.isEnabled() ? login.disable() : login.enable();
  if (!outcome) app_.runAlert("Could not change Open at Login", outcome.error().message);
}

void AppDelegate::openAccessibility() {
  platform::Accessibility::shared().requestPermission();
  Privacy::open("accessibility");
}

// True means the name is known, not that something happened: openPanel without a tray still
// returns true. False leaves the action to the caller. The dictation actions use dictation_
// unchecked, so they need launch to have made it.
bool AppDelegate::perform(const std::string& action) {
  if (action == "showNotes") {
    showNotes();
  } else if (action == "openPanel") {
    if (tray_) tray_->open();
  } else if (action == "newNote" || action == "find" || action == "findAll") {
    // The window is shown first so the new note or search field appears in view. The calls do
    // nothing while the page is still loading, leaving just the window shown.
    showNotes();
    if (!notes_) return true;
    if (action == "newNote") notes_->run(editorCall("newNote()"));
    if (action == "find") notes_->run(editorCall("openSearch('note')"));
    if (action == "findAll") notes_->run(editorCall("openSearch('all')"));
  } else if (action == "openSettings") {
    if (notes_) notes_->openSettings();
  } else if (action == "transcribeFile") {
    FileJobs::shared().pickFile();
  } else if (action == "openAccessibility") {
    openAccessibility();
  } else if (action == "toggleLogin") {
    toggleLogin();
  } else if (action == "dictateStart") {
    dictation_->begin(false);
  } else if (action == "dictateStop") {
    dictation_->releaseHold();
  } else if (action == "dictateToggle") {
    dictation_->begin(true);
  } else if (action == "liveToggle") {
    dictation_->toggleLive();
  } else {
    return false;
  }
  return true;
}
