/*
 * Runs the app delegate from launch to quit against in-process fakes. The fixture installs the
 * fake shortcut service and event monitors, launches a delegate and drains the test loop. Tests
 * then act through a fake or a notification and read the result back from menus, window, scripts
 * or quit replies. Much of the work is queued on the loop, so a test drains it or moves its clock
 * before checking. The damaged-preferences fixture puts its broken file in place before that same
 * launch, and the tray tests wire up a delegate of their own with a tray factory.
 */
#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/preferences.h"
#include "base/test_loop.h"
#include "fakes/fake_application.h"
#include "fakes/fake_file_services.h"
#include "fakes/fake_folders.h"
#include "fakes/fake_input.h"
#include "fakes/fake_kept_files.h"
#include "fakes/fake_notes_window.h"
#include "fakes/fake_pasteboard.h"
#include "fakes/fake_services.h"
#include "fakes/fake_tray_platform.h"
#include "platform/modifiers.h"
#include "platform/notify.h"
#include "platform/open_panel.h"
#include "triggers/desktop_settings.h"
#include "triggers/hotkeys.h"
#include "video/video_watcher.h"

namespace {

using RecordingNotes = FakeNotesWindow;

// Members are destroyed in reverse order, so the delegate goes before the monitors, the shortcut
// service, the app, the services and the loop it was running on. Keep the delegate declared after
// them.
class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layout turns key codes into the letters shown in titles: 15 gives the R of
    // Control+Alt+R, 14 the E of Control+Alt+E, and 17 is there for the test that changes the
    // shortcut to T.
    services.layout->characters = {{15, "r"}, {14, "e"}, {17, "t"}};
    // The fakes have to be in place before the launch below, because that is when shortcuts are
    // registered and tap monitors are added.
    platform::GlobalHotkeyService::setShared(hotkeyService);
    platform::EventMonitors::setShared(monitors);
    // The factory hands the window's ownership to the delegate and keeps only a plain pointer in
    // notes, so notes may be used only while the delegate is alive.
    delegate = std::make_shared<AppDelegate>(app, [this](platform::Application& a) {
      auto made = std::make_shared<RecordingNotes>(a);
      notes = made.get();
      return made;
    });
    delegate->applicationDidFinishLaunching();
    // Drains what launching queued, so every test starts from a settled app and a later count of
    // pending tasks holds only its own.
    loop.runUntilIdle();
  }
  // Runs while the delegate member still exists; only the shared pointers are cleared here, so
  // that the next test doesn't inherit these fakes.
  void TearDown() override {
    platform::GlobalHotkeyService::setShared(nullptr);
    platform::EventMonitors::setShared(nullptr);
  }
  // There is no null check, so this works only once a launch has made a window.
  FakeWindow& window() { return *app.lastWindow; }
  // Separators come out as "-", so comparing the list checks the grouping of a menu as well as its
  // order.
  std::vector<std::string> titles(const platform::Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item->isSeparator ? "-" : item->title());
    return out;
  }

  base::TestLoop loop;
  FakeServices services;
  NoKeptFiles kept;
  FakeApplication app;
  std::shared_ptr<FakeHotkeyService> hotkeyService = std::make_shared<FakeHotkeyService>();
  std::shared_ptr<FakeEventMonitors> monitors = std::make_shared<FakeEventMonitors>();
  std::shared_ptr<AppDelegate> delegate;
  RecordingNotes* notes = nullptr;
};

TEST_F(AppDelegateTest, LaunchBuildsBothMenusAndShowsTheEditorInFront) {
  ASSERT_EQ(app.mainMenu, &delegate->mainMenu());
  // Addresses are compared: the app and the window must both use the delegate's own menu object,
  // not a copy that would miss later changes.
  EXPECT_EQ(window().menuBar, &delegate->mainMenu());
  EXPECT_EQ(titles(delegate->mainMenu()), (std::vector<std::string>{"", "File", "Edit", "Window"}));
  EXPECT_EQ(titles(delegate->mainMenu()[2]->submenu),
            (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All", "-", "Find in Note",
                                      "Find in All Notes"}));
  const auto& findAll = delegate->mainMenu()[2]->submenu.back();
  EXPECT_EQ(findAll->key, "f");
  // The mask is 0x100000 plus 0x20000, and the one for Hide Others is 0x100000 plus 0x80000, so
  // the two items share the highest bit and differ in the other.
  EXPECT_EQ(findAll->modifierMask, 0x120000u);
  EXPECT_EQ(delegate->mainMenu()[0]->submenu[5]->modifierMask, 0x180000u);  // Hide Others

  // Other tests reach these items by position: 6 is the dictation hint, 7 the editor hint, 9 the
  // typing access item and 10 Open at Login. Inserting or moving an item means changing those
  // numbers too.
  EXPECT_EQ(
      titles(delegate->statusMenu()),
      (std::vector<std::string>{"Open Quillet Panel", "Open Editor", "New Note", "Transcribe a File…", "Settings…", "-",
                                "Hold Control+Alt+R anywhere to dictate", "Control+Alt+E shows or hides the editor",
                                "Double tap Control: start / stop · triple tap: Live", "Allow typing into other apps…",
                                "Open at Login", "-", "Quit Quillet"}));
  // Separators and plain hints have no action and so no target. Quit has an action but doesn't go
  // to the delegate either; every other item with an action does.
  for (const auto& item : delegate->statusMenu()) {
    EXPECT_EQ(item->targetIsDelegate, !item->action.empty() && item->action != "quit") << item->title();
  }
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(app.active);
}

TEST_F(AppDelegateTest, WhereTheDesktopBindsTheKeysTheHintsNameWhatItGaveAndFollowItsChanges) {
  // From here the desktop decides the keys. Nothing is bound yet, so after the settings
  // notification both hints must stop naming the configured shortcuts and point to Settings
  // instead.
  hotkeyService->desktopBinds = true;
  NotificationCenter::shared().post(kDesktopSettingsChanged);
  loop.runUntilIdle();
  EXPECT_EQ(delegate->statusMenu()[6]->title(), "No dictation shortcut yet: see Settings > Shortcuts");
  EXPECT_EQ(delegate->statusMenu()[7]->title(), "No editor shortcut yet: see Settings > Shortcuts");

  // The desktop describes a trigger in words of its own. The hint drops the leading "Press", joins
  // the bracketed names with plus signs and capitalises the key, so "Press <Control><Alt>d" reads
  // Control+Alt+D.
  hotkeyService->bound = {{Hotkeys::kRecordId, "Press <Control><Alt>d"}, {Hotkeys::kEditorId, "Press <Super>e"}};
  ASSERT_TRUE(hotkeyService->onBoundTriggersChanged);
  // The loop isn't run after this call, so the titles must change within the callback itself.
  hotkeyService->onBoundTriggersChanged();
  EXPECT_EQ(delegate->statusMenu()[6]->title(), "Hold Control+Alt+D anywhere to dictate");
  EXPECT_EQ(delegate->statusMenu()[7]->title(), "Super+E shows or hides the editor");
}

TEST_F(AppDelegateTest, MenuCommandsReachTheEditorPage) {
  // Hidden first, so that finding it visible further down proves the commands brought it back.
  window().hide();
  // Each command becomes one script, in the order performed. The scripts begin with "window.QLApp
  // &&", so they do nothing on a page that hasn't defined that object yet.
  for (const char* action : {"newNote", "find", "findAll"}) EXPECT_TRUE(delegate->perform(action));
  EXPECT_EQ(notes->scripts,
            (std::vector<std::string>{"window.QLApp && QLApp.newNote()", "window.QLApp && QLApp.openSearch('note')",
                                      "window.QLApp && QLApp.openSearch('all')"}));
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(delegate->perform("openSettings"));
  EXPECT_EQ(notes->settingsOpened, 1);
  EXPECT_FALSE(delegate->perform("copy")) << "editing commands travel the responder chain, not the delegate";

  // Answers at once with an empty list, as if the user had cancelled, so the command ends without
  // a file to transcribe. It keeps the message and the parent window for the checks below.
  struct Panel final : platform::OpenPanel {
    void begin(const platform::OpenPanelOptions& options, platform::Window* parent,
               std::function<void(std::vector<std::string>)> done) override {
      titles.push_back(options.message);
      over = parent;
      done({});
    }
    void bringToFront() override {}
    std::vector<std::string> titles;
    platform::Window* over = nullptr;
  };
  auto panel = std::make_shared<Panel>();
  platform::OpenPanel::setShared(panel);
  EXPECT_TRUE(delegate->perform("transcribeFile"));
  // Uninstalled before the checks; the local pointer keeps the panel alive, so what it recorded
  // can still be read.
  platform::OpenPanel::setShared(nullptr);
  EXPECT_EQ(panel->titles, std::vector<std::string>{"Select audio file to transcribe"});
  EXPECT_EQ(panel->over, &window()) << "the chooser belongs to the notes window";
}

TEST_F(AppDelegateTest, ReopenShowsTheEditorOnlyWhenNothingIsVisible) {
  window().hide();
  app.active = false;
  // The argument says whether any window is visible. The answer is true either way; only with
  // false does the delegate show the window and activate the app.
  EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(app.active);

  int activations = app.activations;
  EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
  EXPECT_EQ(app.activations, activations);
}

// The toggle hides only in the first row, where all three conditions hold. In the others it brings
// the editor forward: a window that is visible and focused while the app is inactive, as in row
// two, gets the app activated rather than hidden.
TEST_F(AppDelegateTest, EditorToggleHidesOnlyWhenVisibleFocusedAndActive) {
  struct Case {
    bool visible, focused, active;
    bool hides;
  };
  for (const auto& c : std::vector<Case>{{true, true, true, true},
                                         {true, true, false, false},
                                         {true, false, true, false},
                                         {false, false, true, false}}) {
    window().visible = c.visible;
    window().focused = c.focused;
    app.active = c.active;
    // The fake's counter keeps growing across the rows, so each row compares against its value
    // just before the toggle.
    int hides = app.hides;
    delegate->toggleEditor();
    EXPECT_EQ(app.hides - hides, c.hides ? 1 : 0);
    EXPECT_EQ(window().visible, !c.hides);
    EXPECT_EQ(app.active, !c.hides);
  }
}

TEST_F(AppDelegateTest, QuitWaitsForTheFlushButNoLongerThanOneAndAHalfSeconds) {
  // Later means the app must wait for a separate reply. The delegate sends it when the page has
  // answered the flush or when 1.5 seconds have passed, whichever comes first.
  EXPECT_EQ(delegate->applicationShouldTerminate(), platform::TerminateReply::Later);
  loop.advance(1.0);
  EXPECT_TRUE(app.replies.empty());
  // Stands for the page finishing its save after 1.0 second, inside the limit. The next advance
  // takes the clock to 2.0 seconds, past the deadline, which must not produce a second reply.
  notes->pendingFlush();
  loop.runUntilIdle();
  EXPECT_EQ(app.replies, std::vector<bool>{true});
  loop.advance(1);
  EXPECT_EQ(app.replies.size(), 1u) << "answered once";

  // A page that never answers.
  app.replies.clear();
  delegate->applicationShouldTerminate();
  // The two steps add up to exactly 1.5 seconds: no reply at 1.49, one at the limit.
  loop.advance(1.49);
  EXPECT_TRUE(app.replies.empty());
  loop.advance(0.01);
  EXPECT_EQ(app.replies, std::vector<bool>{true});
  notes->pendingFlush();  // a late answer changes nothing
  loop.runUntilIdle();
  EXPECT_EQ(app.replies.size(), 1u);
}

TEST_F(AppDelegateTest, EditorShortcutTogglesTheEditor) {
  hotkeyService->press(Hotkeys::kEditorId);
  loop.runUntilIdle();
  EXPECT_FALSE(window().visible) << "the editor was in front, so the shortcut hides it";
  // Releasing must not toggle. If it did, release and press would cancel out and the window would
  // still be hidden at the last check.
  hotkeyService->release(Hotkeys::kEditorId);
  hotkeyService->press(Hotkeys::kEditorId);
  loop.runUntilIdle();
  EXPECT_TRUE(window().visible);
}

TEST_F(AppDelegateTest, RecordShortcutAndControlTapsDriveDictation) {
  // No recogniser is installed here, so every recording fails to start with its message.
  const std::string noRecogniser =
      "On-device speech recognition has no model installed (sudo apt install pocketsphinx-en-us).";
  auto& hud = delegate->dictation()->hud();
  hotkeyService->press(Hotkeys::kRecordId);
  loop.runUntilIdle();
  EXPECT_EQ(hud.title(), noRecogniser);
  hotkeyService->release(Hotkeys::kRecordId);
  // The failure message leaves the panel by itself within 4.1 seconds. It has to be gone here, or
  // the visible panel at the end would prove nothing about the taps.
  loop.advance(4.1);
  EXPECT_FALSE(hud.isVisible());

  // One tap is the Control flag going up and then all flags clearing. The taps come 0.1 second
  // apart, close enough to count as a double.
  for (int tap = 0; tap < 2; ++tap) {
    monitors->send(platform::kFlagsChangedMask, platform::kControlFlag);
    monitors->send(platform::kFlagsChangedMask, 0);
    loop.advance(0.1);
  }
  // A triple tap has another meaning, so the result is checked only after a pause in which no
  // third tap arrives.
  loop.advance(0.3);
  EXPECT_TRUE(hud.isVisible()) << "a double tap starts a recording";
  EXPECT_EQ(hud.title(), noRecogniser);
}

TEST_F(AppDelegateTest, ShortcutsTakenByOtherAppsAreNamedOnThePanel) {
  // The fixture's delegate has already registered its shortcuts, so its list supplies the
  // combinations. Marking each as taken makes the same registrations fail for the second delegate.
  for (const auto& [id, combination] : hotkeyService->registered)
    hotkeyService->takenBySomeoneElse.push_back({combination, 10});
  // This factory doesn't touch notes, which goes on pointing at the first delegate's window.
  auto second =
      std::make_shared<AppDelegate>(app, [](platform::Application& a) { return std::make_shared<RecordingNotes>(a); });
  second->applicationDidFinishLaunching();
  auto& hud = second->dictation()->hud();
  // The warning is up without the loop being run, so launching shows it directly. It covers both
  // shortcuts in one message and goes away between 4.9 and 5.1 seconds later.
  EXPECT_TRUE(hud.isVisible());
  EXPECT_EQ(hud.title(), "Control+Alt+R, Control+Alt+E is taken by another app. Choose another shortcut in Settings.");
  loop.advance(4.9);
  EXPECT_TRUE(hud.isVisible());
  loop.advance(0.2);
  EXPECT_FALSE(hud.isVisible());
}

TEST_F(AppDelegateTest, ControlTapsFollowTheirSetting) {
  // Launching adds four monitors while the setting is on. Turning it off has to remove all of
  // them, not just make their handlers do nothing.
  EXPECT_EQ(monitors->monitors.size(), 4u) << "on by default";
  DesktopSettings::setControlTaps(false);
  NotificationCenter::shared().post(kDesktopSettingsChanged);
  loop.runUntilIdle();
  EXPECT_TRUE(monitors->monitors.empty());
}

TEST_F(AppDelegateTest, WatchedFoldersFollowTheirSettings) {
  auto folders = std::make_shared<FakeFolders>();
  // Indexing alone creates the entry, so the folder exists and holds nothing.
  folders->entries["/videos"];
  // The fake folders are installed before the watcher is made, and removed after it below, so the
  // watcher never meets the real file system.
  platform::Folders::setShared(folders);
  VideoWatcher::setShared(std::make_shared<VideoWatcher>());
  DesktopSettings::setVideoFolders({"/videos"});
  DesktopSettings::setVideoWatch(true);
  // One notification applies both the folder list and the switch. After the second one the folder
  // is still listed but must no longer be watched.
  NotificationCenter::shared().post(kDesktopSettingsChanged);
  loop.runUntilIdle();
  EXPECT_TRUE(folders->watching.contains("/videos"));
  DesktopSettings::setVideoWatch(false);
  NotificationCenter::shared().post(kDesktopSettingsChanged);
  loop.runUntilIdle();
  EXPECT_TRUE(folders->watching.empty());
  VideoWatcher::setShared(nullptr);
  platform::Folders::setShared(nullptr);
}

TEST_F(AppDelegateTest, SettingsChangesRetitleTheHintsWithoutARestart) {
  // Code 17 is T in the fixture's layout, and the modifiers 0x0900 read as Alt+Super in the title.
  DesktopSettings::setRecordHotkey(Shortcut{17, 0x0900});
  NotificationCenter::shared().post(kDesktopSettingsChanged);
  loop.runUntilIdle();
  EXPECT_EQ(delegate->statusMenu()[6]->title(), "Hold Alt+Super+T anywhere to dictate");

  // A change posts one task per observer; once the delegate is gone none is left.
  NotificationCenter::shared().post(kDesktopSettingsChanged);
  // Exactly one task is queued because the delegate is the only observer of this notification
  // here.
  EXPECT_EQ(loop.pendingCount(), 1u);
  loop.runUntilIdle();
  // This drops the fixture's only owning pointer, so notes must not be used from here on. If the
  // observer were still registered, the next post would queue a task and the count would be 1.
  delegate.reset();
  loop.runUntilIdle();
  NotificationCenter::shared().post(kDesktopSettingsChanged);
  EXPECT_EQ(loop.pendingCount(), 0u) << "the settings observer outlived the delegate";
  loop.runUntilIdle();
}

TEST_F(AppDelegateTest, StatusMenuRefreshesAccessAndLoginWhenItOpens) {
  const auto& menu = delegate->statusMenu();
  // These are shared pointers to the items, taken before the refresh, so the checks also show that
  // opening the menu updates the existing items instead of replacing them.
  auto access = menu[9];
  auto login = menu[10];
  // The services change without telling the delegate; it reads them again only when the menu is
  // about to open.
  services.accessibility->trusted = true;
  services.login->enabled = true;
  delegate->menuWillOpen(menu);
  EXPECT_EQ(access->title(), "Typing into other apps: allowed");
  EXPECT_TRUE(login->checked());
  EXPECT_EQ(access->action, "openAccessibility");

  // Login was enabled, so the command turns it off at once, while the item keeps the check mark
  // from the last opening.
  delegate->perform("toggleLogin");
  EXPECT_FALSE(services.login->enabled);
  EXPECT_TRUE(login->checked()) << "the check mark waits for the next opening";

  // When the service refuses the change, its own reason becomes the text of the alert.
  services.login->failure = "Permission denied";
  delegate->perform("toggleLogin");
  ASSERT_EQ(app.alerts.size(), 1u);
  EXPECT_EQ(app.alerts[0],
            std::make_pair(std::string("Could not change Open at Login"), std::string("Permission denied")));

  delegate->perform("openAccessibility");
  EXPECT_EQ(services.accessibility->prompts, 1);
  EXPECT_EQ(services.settings->panes, std::vector<std::string>{"accessibility"});
}

// The preferences file is damaged at launch, and again while the app runs.
class DamagedPreferencesTest : public AppDelegateTest {
 protected:
  // The broken file must be on disk before Preferences reads it, and both Preferences and the
  // notifications must be installed before the base class launches the delegate, since the damage
  // is reported from that launch.
  void SetUp() override {
    std::filesystem::create_directories(folder);
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the next line opens the file. The JSON breaks off after the colon and can't be parsed.
    std::ofstream(file) << "{\"speechEngine\": ";
    Preferences::setShared(std::make_shared<Preferences>(file));
    platform::UserNotifications::setShared(notifications);
    Notify::resetForTesting();
    AppDelegateTest::SetUp();
    // Comes after the launch and is followed by a drain, so a test body finds the first
    // notification already sent.
    notifications->answer();
    loop.runUntilIdle();
  }
  void TearDown() override {
    AppDelegateTest::TearDown();
    Notify::resetForTesting();
    platform::UserNotifications::setShared(nullptr);
    // With an error code remove_all reports a failed removal instead of throwing, so cleaning up
    // can't fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // The process number keeps test processes running side by side out of each other's folder. The
  // file path below is built from this member, so the folder must stay declared first.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quillet-damaged-prefs-" + std::to_string(::getpid()));
  std::filesystem::path file = folder / "preferences.json";
  std::shared_ptr<FakeUserNotifications> notifications = std::make_shared<FakeUserNotifications>();
};

TEST_F(DamagedPreferencesTest, TheUserIsToldInANotificationOncePerDamagedFile) {
  auto aside = Preferences::shared().damagedCopy();
  ASSERT_TRUE(aside);
  ASSERT_EQ(notifications->sent.size(), 1u);
  EXPECT_EQ(notifications->sent[0].title, "Quillet's settings were reset");
  EXPECT_EQ(notifications->sent[0].body,
            "The settings file was damaged, so Quillet started with default settings. The damaged file is kept as " +
                aside->string() + ".");

  DesktopSettings::setControlTaps(false);  // settings work on
  loop.runUntilIdle();
  EXPECT_EQ(notifications->sent.size(), 1u) << "told once";

  // This is valid JSON but not an object, and it counts as damaged just as the cut-off text does.
  std::ofstream(file, std::ios::trunc) << "[1, 2]";  // damaged again by hand while the app runs
  // The question makes Preferences look at the file again and find the damage. The value stored a
  // moment ago is gone with it, hence false.
  EXPECT_FALSE(Preferences::shared().contains("controlTaps"));
  loop.runUntilIdle();
  ASSERT_EQ(notifications->sent.size(), 2u);
  // A second damaged file gets its own kept copy, and the new message must name that one.
  EXPECT_NE(notifications->sent[1].body.find(Preferences::shared().damagedCopy()->string()), std::string::npos);
}

}  // namespace

namespace {

// The tray as the delegate wires it: the dictation state reaches the icon, and
// the menu it pops up is refreshed like the status menu.
TEST(AppDelegateTrayTest, TheTrayShowsDictationStatesAndPopsUpTheRefreshedStatusMenu) {
  base::TestLoop loop;
  FakeServices services;
  NoKeptFiles kept;
  FakeApplication app;
  FakeTrayPlatform fakes;
  // The third argument makes the tray, which the fixture's delegate is built without. The factory
  // holds the fakes by reference, so they are declared before the delegate and outlive it.
  auto delegate = std::make_shared<AppDelegate>(
      app, [](platform::Application& a) { return std::make_shared<FakeNotesWindow>(a); },
      [&fakes](platform::Application& a, std::weak_ptr<NotesWindow> notes, const platform::Menu& menu) {
        return Tray::create(a, std::move(notes), menu, fakes.platform(), std::filesystem::temp_directory_path());
      });
  app.setDelegate(delegate.get());
  delegate->applicationDidFinishLaunching();
  loop.runUntilIdle();
  ASSERT_NE(delegate->tray(), nullptr);

  delegate->dictation()->onTrayState(Dictation::TrayState::processing);
  EXPECT_EQ(fakes.statusItem->icons.back(), platform::StatusIcon{Tray::kProcessingDot});

  // Changed only in the service, so the check mark can appear only if the secondary click
  // refreshes the menu before popping it up.
  services.login->enabled = true;
  fakes.statusItem->click(platform::StatusClick::Button::secondary);
  EXPECT_EQ(app.statusMenuPopUps.size(), 1u);
  EXPECT_TRUE(delegate->statusMenu()[10]->checked());  // Open at Login

  // A host that shows the menu itself: refreshed as it opens, its choice reaches the delegate.
  ASSERT_EQ(fakes.statusItem->menu, &delegate->statusMenu());
  // The refresh runs first and sees login off, so the item is unchecked. The choice then switches
  // login on, and the check mark stays behind until the next opening.
  services.login->enabled = false;
  fakes.statusItem->chooseFromMenu("toggleLogin");
  EXPECT_FALSE(delegate->statusMenu()[10]->checked());
  EXPECT_TRUE(services.login->enabled);

  // Hosts that open the menu on a left click too: its first item opens the
  // popover at the pointer, and choosing it again leaves it open.
  EXPECT_FALSE(delegate->tray()->isOpen());
  const auto& first = delegate->statusMenu().front();
  fakes.statusItem->chooseFromMenu(first->action);
  ASSERT_TRUE(delegate->tray()->isOpen()) << first->title();
  EXPECT_EQ(fakes.popover->anchors, std::vector<platform::ScreenPoint>{fakes.popover->pointerAt});
  // The item opens and never toggles. One anchor after two choices shows that the popover wasn't
  // opened a second time.
  fakes.statusItem->chooseFromMenu(first->action);
  EXPECT_TRUE(delegate->tray()->isOpen());
  EXPECT_EQ(fakes.popover->anchors.size(), 1u);
}

// A note copied from the tray's list is the user's to keep, so clipboard
// managers may keep it too.
TEST(AppDelegateTrayTest, ANoteCopiedFromTheTrayIsTextTheUserKeeps) {
  base::TestLoop loop;
  FakeServices services;
  FakeApplication app;
  FakeTrayPlatform fakes;
  auto pasteboard = std::make_shared<FakePasteboard>();
  platform::Pasteboard::setShared(pasteboard);
  auto delegate = std::make_shared<AppDelegate>(
      app,
      [](platform::Application& a) {
        auto notes = std::make_shared<FakeNotesWindow>(a);
        notes->text = "Milk and eggs";
        return notes;
      },
      [&fakes](platform::Application& a, std::weak_ptr<NotesWindow> notes, const platform::Menu& menu) {
        return Tray::create(a, std::move(notes), menu, fakes.platform(), std::filesystem::temp_directory_path());
      });
  delegate->applicationDidFinishLaunching();
  loop.runUntilIdle();
  // The primary click opens the popover, and its page exists only after that.
  fakes.statusItem->click(platform::StatusClick::Button::primary);
  ASSERT_NE(fakes.web, nullptr);
  // The shape of a call from the tray's page: a number for the call, the method and its arguments,
  // here the note to copy.
  fakes.web->post({{"id", 1}, {"method", "copy"}, {"args", {{"id", "Recording-1"}}}});
  loop.runUntilIdle();
  EXPECT_EQ(pasteboard->string(), "Milk and eggs");
  EXPECT_EQ(pasteboard->lifetime, platform::TextLifetime::kept);
  // The delegate goes first, while the fake pasteboard is still installed.
  delegate.reset();
  platform::Pasteboard::setShared(nullptr);
}

}  // namespace
