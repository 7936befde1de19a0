// The settings screen's desktop calls: what each stores, announces and
// answers, shortcut changes against the hot-key registry (taken ones roll
// back), the folder panel, open at login and the accessibility prompt.

#include "ui/settings_calls.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/notification_center.h"
#include "base/preferences.h"
#include "base/test_loop.h"
#include "fakes/fake_application.h"
#include "fakes/fake_open_panel.h"
#include "fakes/fake_services.h"
#include "platform/open_panel.h"
#include "triggers/delivery_methods.h"
#include "triggers/desktop_settings.h"
#include "ui/bridge_methods.h"

namespace {

// A registry that refuses the labels in `taken`, like a desktop where
// another application holds those combinations.
struct FakeRegistry {
  // Reads both shortcuts from the settings at the moment of the call, so a new one has to be
  // stored before apply is asked about it. With "Control+Shift+R" in taken and that combination
  // stored as the record key, the result is that one label; an empty result means both were
  // accepted.
  std::vector<std::string> apply() {
    ++applies;
    std::vector<std::string> refused;
    for (const auto& spec : {DesktopSettings::recordHotkey(), DesktopSettings::editorHotkey()}) {
      if (std::find(taken.begin(), taken.end(), spec.label()) != taken.end()) refused.push_back(spec.label());
    }
    return refused;
  }
  std::vector<std::string> taken;
  // Counts calls, refused ones included, which lets the tests tell a plain change (one) from a
  // change that was rolled back (two).
  int applies = 0;
  int suspends = 0;
};

// A call should be answered once, by one of the two replies. answers counts both kinds, so a
// second reply is noticed even where it would only overwrite the first.
struct Outcome {
  std::optional<Json> resolved;
  std::optional<std::pair<std::string, std::string>> rejected;
  int answers = 0;
};

class SettingsCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps key codes to letters for the labels: 14 reads as E, 15 as R and 17 as T in the texts
    // expected below.
    services.layout->characters = {{14, "e"}, {15, "r"}, {17, "t"}};
    platform::OpenPanel::setShared(panel);
    // The order matters: the first function suspends the shortcuts, the second applies them and
    // returns the refused labels.
    calls.hotkeys = {[this] { ++registry.suspends; }, [this] { return registry.apply(); }};
    calls.onShortcutsEnabled = [this](bool on) { shortcuts.push_back(on); };
    calls.parentWindow = &window;
    // The observer runs on the main queue. call and choose both run the loop until idle before
    // they return, so announcements can be read straight after them.
    observer = NotificationCenter::shared().addObserver(kDesktopSettingsChanged, dispatch::main(),
                                                        [this] { ++announcements; });
  }
  // The notification centre is shared and outlives the fixture, while the observer captures this.
  // Left in place, it would count into a destroyed object on the next announcement.
  void TearDown() override {
    NotificationCenter::shared().removeObserver(observer);
    platform::OpenPanel::setShared(nullptr);
  }
  // Through the bridge table, by the method name the page sends.
  std::shared_ptr<Outcome> call(const std::string& method, const Json& args = Json::object()) {
    // Shared with the reply functions because an answer may come after this method has returned:
    // addVideoFolder replies only once the panel is closed. The caller keeps the same object and
    // sees it filled in later.
    auto outcome = std::make_shared<Outcome>();
    const BridgeMethod* row = bridge::find(method);
    // A misspelt method fails the test here and yields an outcome without any answer, so a null
    // row is never followed.
    if (!row) {
      ADD_FAILURE() << method << " is not in the bridge table";
      return outcome;
    }
    BridgeTargets targets{editor, calls};
    row->handler(targets, args,
                 CallReply{[outcome](const Json& data) {
                             outcome->resolved = data;
                             ++outcome->answers;
                           },
                           [outcome](const std::string& code, const std::string& message) {
                             outcome->rejected = {code, message};
                             ++outcome->answers;
                           }});
    loop.runUntilIdle();
    return outcome;
  }
  // Answers the open panel, then runs the loop so that the reply lands in the outcome an earlier
  // call returned. An empty list stands for a cancelled panel.
  void choose(std::vector<std::string> paths) {
    panel->choose(std::move(paths));
    loop.runUntilIdle();
  }

  base::TestLoop loop;
  FakeServices services;
  std::shared_ptr<FakeOpenPanel> panel = std::make_shared<FakeOpenPanel>();
  FakeRegistry registry;
  FakeWindow window;
  SettingsCalls calls;
  EditorCalls editor{nullptr};  // not called: every method here is a desktop settings call
  std::vector<bool> shortcuts;
  int announcements = 0;
  NotificationCenter::Token observer = 0;
};

TEST_F(SettingsCallsTest, SetMacStoresEachValidValueAndAlwaysAnnounces) {
  // Nothing is reset between the cases, so the expected columns are the running state and not just
  // the effect of that row. The order of the rows matters.
  struct Case {
    Json args;
    int port;
    bool controlTaps;
    bool obsEnabled;
    bool videoWatch;
  };
  // The port 4456 from the first row survives 0, 70000, the text "8080" and 8080.5, while 65535 is
  // still accepted. The switches take real booleans only: "yes" leaves controlTaps false and 1
  // leaves videoWatch false. One bad value does not stop the others in the same call, as
  // obsEnabled in that row shows.
  const std::vector<Case> cases{
      {{{"obsPort", 4456}}, 4456, true, false, false},
      {{{"obsPort", 0}}, 4456, true, false, false},
      {{{"obsPort", 70000}}, 4456, true, false, false},
      {{{"obsPort", "8080"}}, 4456, true, false, false},
      {{{"obsPort", 8080.5}}, 4456, true, false, false},
      {{{"obsPort", 65535}, {"controlTaps", false}}, 65535, false, false, false},
      {{{"controlTaps", "yes"}, {"obsEnabled", true}, {"videoWatch", 1}}, 65535, false, true, false},
      {{{"videoWatch", true}, {"unknown", 3}}, 65535, false, true, true},
  };
  int expectedAnnouncements = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto outcome = call("setMac", c.args);
    ASSERT_TRUE(outcome->resolved);
    // Goes up by one in each round, also where the call had no valid value to store.
    EXPECT_EQ(announcements, ++expectedAnnouncements);
    EXPECT_EQ((*outcome->resolved)["obsPort"], c.port);
    EXPECT_EQ((*outcome->resolved)["controlTaps"], c.controlTaps);
    EXPECT_EQ((*outcome->resolved)["obsEnabled"], c.obsEnabled);
    EXPECT_EQ((*outcome->resolved)["videoWatch"], c.videoWatch);
  }

  auto withPassword = call("setMac", {{"obsPassword", "hunter2"}});
  EXPECT_EQ(services.secrets->mainThreadReads, 0) << "the snapshot asks the keyring off the main thread";
  EXPECT_EQ(DesktopSettings::obsPassword(), "hunter2");
  EXPECT_EQ((*withPassword->resolved)["obsHasPassword"], true);
  // Searches the whole reply, not just one entry: the page may learn that there is a password, but
  // not the password itself.
  EXPECT_EQ(withPassword->resolved->dump().find("hunter2"), std::string::npos);
  call("setMac", {{"obsPassword", ""}});
  EXPECT_EQ(DesktopSettings::obsPassword(), "");
}

TEST_F(SettingsCallsTest, SetMacReplacesThePasteEntriesWithTheValidOnes) {
  // What setUserEntries below leaves in the preferences, and so what must still be there when a
  // call does not replace the entries.
  const Json stored{{"Emacs", "ctrl+v"}};
  // The longest class name that is accepted. One more letter, 257 in all, makes the entry invalid.
  const std::string longest(256, 'w');
  Json many = Json::object();
  // 201 entries, class-1000 to class-1200. Starting at 1000 gives each number four digits, so text
  // order and number order agree and the one entry over the limit is class-1200.
  for (int i = 0; i < 201; ++i) many["class-" + std::to_string(1000 + i)] = "type";
  Json first200 = many;
  first200.erase("class-1200");
  struct Case {
    std::string name;
    Json deliveryMethods;
    std::optional<Json> expected;  // nullopt: the call is refused
  };
  // Three kinds of bad input end differently. An object with some valid entries stores just those:
  // only the 256-letter class passes among the bad entries. Something that is not an object is
  // skipped and the rest of the call still counts. A filled object without a single valid entry
  // refuses the whole call. An empty object is none of these and clears the list.
  const std::vector<Case> cases{
      {"replaces", {{"kitty", "type"}, {"Code", "ctrl+shift+v"}}, Json{{"kitty", "type"}, {"Code", "ctrl+shift+v"}}},
      {"empty clears", Json::object(), Json::object()},
      {"bad entries left out",
       {{"kitty", "paste"}, {"", "type"}, {longest + "w", "type"}, {longest, "shift+insert"}, {"xterm", 3}},
       Json{{longest, "shift+insert"}}},
      {"a class twice by case: the first wins", {{"Kitty", "type"}, {"kitty", "ctrl+v"}}, Json{{"Kitty", "type"}}},
      {"past 200 dropped", many, first200},
      {"not an object: ignored", "kitty", stored},
      {"nothing valid: refused", {{"kitty", "Ctrl+V"}, {"", "type"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from the same entries and with controlTaps on. The call always sends
    // controlTaps as false, so its value afterwards tells whether the rest of the call was stored.
    DeliveryMethods::setUserEntries({{"Emacs", DeliveryMethod::ctrlV}});
    DesktopSettings::setControlTaps(true);
    const int before = announcements;
    auto outcome = call("setMac", {{"deliveryMethods", c.deliveryMethods}, {"controlTaps", false}});
    if (c.expected) {
      ASSERT_TRUE(outcome->resolved);
      EXPECT_EQ((*outcome->resolved)["deliveryMethods"], *c.expected);
      EXPECT_EQ(Preferences::shared().value("deliveryMethods"), *c.expected);
      EXPECT_FALSE(DesktopSettings::controlTaps());
      EXPECT_EQ(announcements, before + 1);
    } else {
      EXPECT_EQ(outcome->rejected,
                (std::pair<std::string, std::string>{"argument", SettingsCalls::kDeliveryArgumentMessage}));
      EXPECT_EQ(Preferences::shared().value("deliveryMethods"), stored) << "the entries are kept";
      EXPECT_TRUE(DesktopSettings::controlTaps()) << "nothing of a refused call is stored";
      EXPECT_EQ(announcements, before);
    }
  }

  // The class of the last dictation's window is offered.
  EXPECT_EQ((*call("getMac")->resolved)["lastTargetClass"], "");
  DeliveryMethods::setLastTargetClass("org.wezfurlong.wezterm");
  EXPECT_EQ((*call("getMac")->resolved)["lastTargetClass"], "org.wezfurlong.wezterm");
}

TEST_F(SettingsCallsTest, SetHotkeyValidatesStoresAndRollsBackATakenShortcut) {
  const std::string argument = "A shortcut needs Control, Alt or Super.";
  // In turn: no modifier, no key code, a key code sent as text, a negative modifier value and a
  // fractional key code. All get the same sentence, even where the modifiers are not what is
  // wrong.
  for (const Json& args : {Json{{"keyCode", 14}, {"modifiers", 0}}, Json{{"modifiers", 0x1100}},
                           Json{{"keyCode", "14"}, {"modifiers", 0x1100}}, Json{{"keyCode", 14}, {"modifiers", -1}},
                           Json{{"keyCode", 14.5}, {"modifiers", 0x1100}}}) {
    auto outcome = call("setHotkey", args);
    EXPECT_EQ(outcome->rejected, (std::pair<std::string, std::string>{"argument", argument})) << args.dump();
  }
  // Checked before anything is stored or registered, so a bad request never reaches the registry.
  EXPECT_EQ(registry.applies, 0);
  EXPECT_EQ(DesktopSettings::recordHotkey(), DesktopSettings::defaultRecord);

  // Key 14 is E in the fake layout, and the label shows that 0x1100 reads as Control+Super.
  auto editor = call("setHotkey", {{"which", "editor"}, {"keyCode", 14}, {"modifiers", 0x1100}});
  ASSERT_TRUE(editor->resolved);
  EXPECT_EQ((*editor->resolved)["editorHotkey"]["label"], "Control+Super+E");
  EXPECT_EQ(DesktopSettings::editorHotkey(), (Shortcut{14, 0x1100}));
  EXPECT_EQ(registry.applies, 1);
  EXPECT_EQ(announcements, 1);

  auto record = call("setHotkey", {{"which", "recorder"}, {"keyCode", 17}, {"modifiers", 0x1800}});
  EXPECT_EQ((*record->resolved)["recordHotkey"]["label"], "Control+Alt+T") << "anything but editor is the record key";

  // Refused from here on. The new shortcut is stored and applied, the registry names it in its
  // answer, and the call then goes back to the previous one.
  registry.taken = {"Control+Shift+R"};
  auto taken = call("setHotkey", {{"keyCode", 15}, {"modifiers", 0x1200}});
  EXPECT_EQ(taken->rejected,
            (std::pair<std::string, std::string>{"taken", "Control+Shift+R is used by another app. Choose another."}));
  EXPECT_EQ(taken->answers, 1);
  EXPECT_EQ(DesktopSettings::recordHotkey(), (Shortcut{17, 0x1800})) << "the previous shortcut is stored again";
  // One for the editor key, one for the record key, one for the refused attempt and one for
  // putting the old shortcut back: 4. Only the two that succeeded were announced, hence 2 below.
  EXPECT_EQ(registry.applies, 4) << "and registered again";
  EXPECT_EQ(announcements, 2);
}

TEST_F(SettingsCallsTest, TheOtherShortcutsCombinationIsTaken) {
  struct Case {
    const char* which;
    Shortcut spec;
    const char* message;
  };
  // Both shortcuts are at their defaults, and each case asks for the combination the other one
  // holds.
  for (const Case& c : {Case{"editor", DesktopSettings::defaultRecord,
                             "Control+Alt+R is already the dictation shortcut. Choose another."},
                        Case{"record", DesktopSettings::defaultEditor,
                             "Control+Alt+E is already the editor shortcut. Choose another."}}) {
    SCOPED_TRACE(c.which);
    // Opens a capture first, to show that a refusal also ends it. The list is cleared next because
    // starting the capture has already added a false.
    call("captureHotkey", {{"on", true}});
    shortcuts.clear();
    const int applies = registry.applies;
    auto outcome =
        call("setHotkey", {{"which", c.which}, {"keyCode", c.spec.keyCode}, {"modifiers", c.spec.modifiers}});
    EXPECT_EQ(outcome->rejected, (std::pair<std::string, std::string>{"taken", c.message}));
    EXPECT_EQ(outcome->answers, 1);
    EXPECT_EQ(DesktopSettings::recordHotkey(), DesktopSettings::defaultRecord);
    EXPECT_EQ(DesktopSettings::editorHotkey(), DesktopSettings::defaultEditor);
    // A single apply, where a roll-back would take two: the clash is found by comparing the two
    // settings, without trying the new shortcut on the registry.
    EXPECT_EQ(registry.applies, applies + 1) << "the shortcuts come back after the capture";
    EXPECT_EQ(shortcuts, std::vector<bool>{true});
  }
  // Another key, or the same key with other modifiers, is no clash.
  EXPECT_TRUE(call("setHotkey", {{"which", "editor"}, {"keyCode", 15}, {"modifiers", 0x1200}})->resolved);
  // Counts the whole test, so the two refused calls announced nothing and only this accepted one
  // did.
  EXPECT_EQ(announcements, 1);
}

TEST_F(SettingsCallsTest, CapturingAShortcutSuspendsTheShortcutsUntilItEnds) {
  // resolved is an optional, so this checks both that the call was answered and that the answer is
  // an empty object.
  EXPECT_EQ(call("captureHotkey", {{"on", true}})->resolved, Json::object());
  EXPECT_EQ(registry.suspends, 1);
  EXPECT_EQ(shortcuts, std::vector<bool>{false});
  EXPECT_EQ(call("captureHotkey", {{"on", false}})->resolved, Json::object());
  EXPECT_EQ(registry.applies, 1);
  call("captureHotkey", {{"on", "yes"}});
  EXPECT_EQ(registry.applies, 2) << "anything but true ends the capture";
  // The second true comes from ending a capture when none was running: that still applies the
  // shortcuts and reports them on again.
  EXPECT_EQ(shortcuts, (std::vector<bool>{false, true, true}));

  // A capture that ends with a refused shortcut still gets the shortcuts back.
  call("captureHotkey", {{"on", true}});
  // The same kind of bad request made outside a capture does not touch the registry, as the
  // validation test above shows. The extra apply here is therefore the end of the capture.
  EXPECT_TRUE(call("setHotkey", {{"keyCode", 15}, {"modifiers", 0}})->rejected);
  EXPECT_EQ(registry.applies, 3);
  EXPECT_EQ(shortcuts.back(), true);
  EXPECT_EQ(announcements, 0);
}

TEST_F(SettingsCallsTest, ResetHotkeysStoresTheDefaultsAndReappliesThem) {
  // Set directly, not through the bridge, so the single apply and the single announcement below
  // belong to resetHotkeys. It puts both shortcuts back in one go.
  DesktopSettings::setRecordHotkey({17, 0x0100});
  DesktopSettings::setEditorHotkey({14, 0x0100});
  auto outcome = call("resetHotkeys");
  EXPECT_EQ(DesktopSettings::recordHotkey(), DesktopSettings::defaultRecord);
  EXPECT_EQ(DesktopSettings::editorHotkey(), DesktopSettings::defaultEditor);
  EXPECT_EQ((*outcome->resolved)["recordHotkey"]["label"], "Control+Alt+R");
  EXPECT_EQ(registry.applies, 1);
  EXPECT_EQ(announcements, 1);
}

TEST_F(SettingsCallsTest, WatchedFoldersAreChosenInThePanelAndRemovedByPath) {
  std::vector<std::string> baselined;
  // Called with a folder that is newly watched. It captures a local by reference, which holds
  // because the calls that use it are all made within this test.
  calls.baselineFolder = [&](const std::string& path) { baselined.push_back(path); };

  auto chosen = call("addVideoFolder");
  EXPECT_EQ(chosen->answers, 0) << "the call stays open while the panel is up";
  EXPECT_TRUE(panel->options.chooseDirectories);
  EXPECT_FALSE(panel->options.allowsMultipleSelection);
  EXPECT_EQ(panel->options.prompt, "Watch");
  EXPECT_EQ(panel->options.message, "New videos in this folder will be transcribed.");
  // The panel has to belong to the window set as parentWindow in SetUp.
  EXPECT_EQ(panel->shownOver, &window);
  choose({"/home/me/Videos"});
  ASSERT_TRUE(chosen->resolved);
  EXPECT_EQ((*chosen->resolved)["videoFolders"], (Json{"/home/me/Videos"}));
  EXPECT_EQ(baselined, std::vector<std::string>{"/home/me/Videos"});
  EXPECT_EQ(announcements, 1);

  // Choosing a folder already in the list is answered like a success with the unchanged list, but
  // it is neither baselined again nor announced.
  auto again = call("addVideoFolder");
  choose({"/home/me/Videos"});
  EXPECT_EQ((*again->resolved)["videoFolders"], (Json{"/home/me/Videos"}));
  // A cancel resolves the call and does not reject it, so the page is not left waiting and has no
  // error to show.
  auto cancelled = call("addVideoFolder");
  choose({});
  EXPECT_TRUE(cancelled->resolved);
  EXPECT_EQ(announcements, 1) << "a duplicate or a cancel changes nothing";
  EXPECT_EQ(baselined.size(), 1u);

  // The list is stored with "/a" in it twice, to show that removing a path takes out each
  // occurrence and keeps the others in order.
  DesktopSettings::setVideoFolders({"/a", "/b", "/a", "/c"});
  auto removed = call("removeVideoFolder", {{"path", "/a"}});
  EXPECT_EQ((*removed->resolved)["videoFolders"], (Json{"/b", "/c"}));
  EXPECT_EQ(announcements, 2);
}

TEST_F(SettingsCallsTest, OpenAtLoginFollowsTheCallWithoutAnnouncing) {
  auto on = call("setLogin", {{"on", true}});
  EXPECT_TRUE(services.login->enabled);
  EXPECT_EQ((*on->resolved)["loginItem"], true);
  auto absent = call("setLogin");
  EXPECT_FALSE(services.login->enabled) << "\"on\" absent turns it off";
  EXPECT_EQ((*absent->resolved)["loginItem"], false);

  // Makes the fake refuse the change. Its text is passed on to the page behind a fixed beginning.
  services.login->failure = "Permission denied";
  auto failed = call("setLogin", {{"on", true}});
  EXPECT_EQ(failed->rejected,
            (std::pair<std::string, std::string>{"login", "Could not change Open at Login: Permission denied"}));
  EXPECT_EQ(announcements, 0);
}

TEST_F(SettingsCallsTest, AccessibilityObsAndTheSnapshot) {
  // Access is already granted, and the call still prompts once and opens the settings pane.
  services.accessibility->trusted = true;
  EXPECT_EQ(call("openAccessibility")->resolved, Json::object());
  EXPECT_EQ(services.accessibility->prompts, 1);
  EXPECT_EQ(services.settings->panes, std::vector<std::string>{"accessibility"});

  // With no testObs set, the call resolves with a fixed message and is not rejected. Once a
  // function is set, whatever text it passes to done becomes the message.
  EXPECT_EQ(call("obsTest")->resolved, (Json{{"message", SettingsCalls::kObsUnavailableMessage}}));
  calls.testObs = [](const std::function<void(const std::string&)>& done) { done("Connected to OBS 30.1."); };
  EXPECT_EQ(call("obsTest")->resolved, (Json{{"message", "Connected to OBS 30.1."}}));

  auto snapshot = call("getMac");
  EXPECT_EQ((*snapshot->resolved)["accessibility"], true);
  EXPECT_EQ((*snapshot->resolved)["loginItem"], false);
  // Pins the number of entries, so one added to or dropped from the snapshot has to be changed
  // here too.
  EXPECT_EQ(snapshot->resolved->size(), 12u);
}

}  // namespace
