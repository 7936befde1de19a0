/*
 * Checks how DesktopSettings turns stored preferences, keyboard layout data and a credential store
 * into typed values, labels and a JSON snapshot. Each test writes raw values into the fake
 * services and reads them back through static DesktopSettings calls, so the two sides meet only in
 * those fakes. Most cases feed a reader values of the wrong type or range and expect a fixed
 * fallback. The hotkey test also installs a fake in a process-wide slot and must empty it again
 * before it ends.
 */
#include "triggers/desktop_settings.h"

#include <gtest/gtest.h>

#include "fakes/fake_input.h"
#include "fakes/fake_services.h"
#include "triggers/hotkeys.h"

namespace {

class DesktopSettingsTest : public ::testing::Test {
 protected:
  // Only the listed key codes have a character. A label for any other code has to come from
  // elsewhere: 49 still reads "Space", while 50 falls through to "Key 50".
  void SetUp() override { services.layout->characters = {{15, "r"}, {14, "e"}, {0, "q"}, {12, "a"}, {2, "ß"}}; }
  FakeServices services;
  // A reference into services, so services has to be declared first: members are initialised in
  // declaration order.
  Preferences& prefs = *services.prefs;
};

TEST_F(DesktopSettingsTest, EmptyStoreReadsTheDefaults) {
  EXPECT_EQ(DesktopSettings::recordHotkey().label(), "Control+Alt+R");
  EXPECT_EQ(DesktopSettings::editorHotkey().label(), "Control+Alt+E");
  EXPECT_TRUE(DesktopSettings::controlTaps());
  EXPECT_FALSE(DesktopSettings::obsEnabled());
  EXPECT_EQ(DesktopSettings::obsPort(), 4455);
  EXPECT_EQ(DesktopSettings::obsPassword(), "");
  EXPECT_FALSE(DesktopSettings::videoWatch());
  EXPECT_TRUE(DesktopSettings::videoFolders().empty());
  EXPECT_EQ(prefs.value("hotkeyRecord"), std::nullopt) << "defaults are never written back";
}

TEST_F(DesktopSettingsTest, StoredShortcutsFallBackToTheDefaultWhenUnusable) {
  struct Case {
    Json stored;
    Shortcut reads;
  };
  // A stored shortcut needs both numbers and at least one modifier, and text such as "4096" is not
  // converted. Whole numbers held as doubles pass, so 2.0 reads as 2. The upper limit is exact:
  // 4294967295 is 2^32 - 1 and is kept, 4294967296 is one too many and gives the default.
  for (const auto& c : std::vector<Case>{
           {Json{{"keyCode", 2}, {"modifiers", 0}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", 2}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", 2}, {"modifiers", "4096"}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", "2"}, {"modifiers", 4096}}, DesktopSettings::defaultRecord},
           {Json::array({2, 4096}), DesktopSettings::defaultRecord},
           {Json("Control+R"), DesktopSettings::defaultRecord},
           // Numbers that are no unsigned 32-bit value: out of range, negative, fractional.
           {Json{{"keyCode", 1e19}, {"modifiers", 4096}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", -1}, {"modifiers", 4096}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", -2.0}, {"modifiers", 4096}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", 2.5}, {"modifiers", 4096}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", 4294967296}, {"modifiers", 4096}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", 2}, {"modifiers", -4096}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", 2}, {"modifiers", 1e19}}, DesktopSettings::defaultRecord},
           {Json{{"keyCode", 2}, {"modifiers", 4096}}, Shortcut{2, 0x1000}},
           {Json{{"keyCode", 2.0}, {"modifiers", 4096.0}}, Shortcut{2, 0x1000}},
           {Json{{"keyCode", 4294967295u}, {"modifiers", 4096}}, Shortcut{4294967295u, 0x1000}},
           {Json{{"keyCode", 49}, {"modifiers", 0x1100}, {"extra", true}}, Shortcut{49, 0x1100}},
       }) {
    prefs.set("hotkeyRecord", c.stored);
    EXPECT_EQ(DesktopSettings::recordHotkey(), c.reads) << c.stored.dump();
  }
  // The setter has to write the same two-number object the reader accepts, without a label, or the
  // round trip below would end at the default.
  DesktopSettings::setEditorHotkey(Shortcut{122, 0x0A00});
  EXPECT_EQ(*prefs.value("hotkeyEditor"), (Json{{"keyCode", 122}, {"modifiers", 0x0A00}}));
  EXPECT_EQ(DesktopSettings::editorHotkey(), (Shortcut{122, 0x0A00}));
}

TEST_F(DesktopSettingsTest, LabelsNameModifiersInFixedOrderAndKeysByLayout) {
  struct Case {
    Shortcut spec;
    std::string label;
  };
  // The bits add up: 0x1000 is Control, 0x0800 Alt, 0x0200 Shift and 0x0100 Super. So 0x1B00 names
  // all four, and 0x4100 is Super plus one bit that has no name.
  for (const auto& c : std::vector<Case>{
           {{49, 0x1100}, "Control+Super+Space"},
           {{122, 0x0A00}, "Alt+Shift+F1"},
           {{50, 0x1800}, "Control+Alt+Key 50"},
           {{12, 0x1B00}, "Control+Alt+Shift+Super+A"},
           {{36, 0x4100}, "Super+Return"},  // unknown bits are kept and ignored
           {{2, 0x1000}, "Control+SS"},     // upper-cased as the layout's character
           {{70000, 0x1000}, "Control+Key 70000"},
       }) {
    EXPECT_EQ(c.spec.label(), c.label);
  }
  EXPECT_EQ(DesktopSettings::defaultRecord.dictionary(),
            (Json{{"keyCode", 15}, {"modifiers", 0x1800}, {"label", "Control+Alt+R"}}));
}

TEST_F(DesktopSettingsTest, FlagsAndPortsReadByTheirRules) {
  struct Case {
    const char* key;
    Json stored;
    bool reads;
  };
  // A value of the wrong type falls back to that flag's own default: "no" leaves controlTaps on
  // and "yes" leaves obsEnabled off. The number 1 does count as true for videoWatch.
  for (const auto& c : std::vector<Case>{{"controlTaps", "no", true},
                                         {"controlTaps", false, false},
                                         {"obsEnabled", true, true},
                                         {"obsEnabled", "yes", false},
                                         {"videoWatch", 1, true}}) {
    prefs.set(c.key, c.stored);
    bool value = std::string(c.key) == "controlTaps"  ? DesktopSettings::controlTaps()
                 : std::string(c.key) == "obsEnabled" ? DesktopSettings::obsEnabled()
                                                      : DesktopSettings::videoWatch();
    EXPECT_EQ(value, c.reads) << c.key << "=" << c.stored.dump();
  }
  // Zero, negative numbers and digits stored as text all give 4455; only a positive number is
  // taken over.
  for (auto [stored, reads] : std::vector<std::pair<Json, int>>{{0, 4455}, {-5, 4455}, {8080, 8080}, {"8080", 4455}}) {
    prefs.set("obsPort", stored);
    EXPECT_EQ(DesktopSettings::obsPort(), reads) << stored.dump();
  }
}

TEST_F(DesktopSettingsTest, WhereTheDesktopBindsTheShortcutsTheSnapshotSaysWhatItGaveEach) {
  auto hotkeys = std::make_shared<FakeHotkeyService>();
  platform::GlobalHotkeyService::setShared(hotkeys);
  EXPECT_FALSE(DesktopSettings::snapshot(false, false, false).contains("desktopShortcuts")) << "X11: the app binds";

  hotkeys->desktopBinds = true;
  // Only two of the four actions are bound, so editor and toggle must appear as empty strings
  // rather than be left out.
  hotkeys->bound = {{Hotkeys::kRecordId, "Press <Control><Alt>r"}, {platform::kLiveModeHotkeyId, "Meta+L"}};
  EXPECT_EQ(DesktopSettings::snapshot(false, false, false)["desktopShortcuts"],
            (Json{{"record", "Control+Alt+R"}, {"editor", ""}, {"toggle", ""}, {"live", "Super+L"}}));
  // The slot outlives this test, so the fake is removed before another test can find it.
  platform::GlobalHotkeyService::setShared(nullptr);
}

TEST_F(DesktopSettingsTest, ADesktopsTriggerReadsLikeTheAppsOwnShortcuts) {
  // Two notations end in one form: modifiers in angle brackets, and names joined by plus signs. In
  // "Ctrl++" the second plus is the key itself, so splitting at every plus would lose it.
  const std::pair<const char*, const char*> cases[] = {
      {"Press <Control><Alt>r", "Control+Alt+R"},  // GNOME
      {"<Primary><Shift>space", "Control+Shift+Space"},
      {"Ctrl+Alt+R", "Control+Alt+R"},  // KDE
      {"Meta+Shift+F5", "Super+Shift+F5"},
      {"Ctrl++", "Control++"},
      {"F9", "F9"},
      {"", ""},
      {"<Control", "<Control"},  // not an accelerator: left as it came
  };
  for (auto [description, label] : cases) EXPECT_EQ(desktopTriggerLabel(description), label) << description;
}

TEST_F(DesktopSettingsTest, ObsPasswordLivesInTheCredentialStoreOnly) {
  // Puts the password where it does not belong, in the plain preferences. Reading it once must
  // return it and also move it to the secrets.
  prefs.set("obsPassword", "hunter2");
  EXPECT_EQ(DesktopSettings::obsPassword(), "hunter2");
  EXPECT_FALSE(prefs.contains("obsPassword")) << "moved on first read";
  EXPECT_EQ(services.secrets->items["obsPassword"], "hunter2");

  DesktopSettings::setObsPassword("new-secret");
  EXPECT_EQ(DesktopSettings::obsPassword(), "new-secret");
  Json snap = DesktopSettings::snapshot(true, false, !DesktopSettings::obsPassword().empty());
  // The exact count makes an added or dropped snapshot key fail here. The search through the dump
  // then covers every value, nested ones included.
  EXPECT_EQ(snap.size(), 12u);
  EXPECT_TRUE(snap["obsHasPassword"]);
  EXPECT_EQ(snap.dump().find("new-secret"), std::string::npos);
  EXPECT_TRUE(snap["loginItem"]);
  EXPECT_FALSE(snap["accessibility"]);

  DesktopSettings::setObsPassword("");
  EXPECT_EQ(DesktopSettings::obsPassword(), "");

  // A store that fails keeps the old value on write and reads "".
  DesktopSettings::setObsPassword("kept");
  services.secrets->failWrites = true;
  DesktopSettings::setObsPassword("lost");
  EXPECT_EQ(DesktopSettings::obsPassword(), "kept");
  // With the store unreachable the password reads as empty, and the preferences must not serve as
  // a second place to keep it.
  services.secrets->unavailable = true;
  EXPECT_EQ(DesktopSettings::obsPassword(), "");
  EXPECT_FALSE(prefs.contains("obsPassword"));
}

}  // namespace
