/*
 * Feeds hand-made facts about a desktop and the app's settings to doctor::evaluate and checks the
 * report: each check's status, detail and fix, and whether dictation can work. Tests start from
 * goodDesktop() and defaultApp() and change only the fields they are about, so a different result
 * traces back to that change. Checks are looked up by exact name, so renaming one breaks the tests
 * that ask for it. The last test compares the text and JSON forms with the report they came from.
 */
#include "app/doctor.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using doctor::Status;

// Describes an X11 session with nothing missing and leaves the Wayland fields at their defaults. A
// fact that a new check needs must be set here too, or AGoodDesktopPassesEveryCheck fails.
doctor::DesktopFacts goodDesktop() {
  doctor::DesktopFacts d;
  d.sessionType = "x11";
  d.xDisplay = d.xtest = d.xinput2 = d.sessionBus = d.atspiBus = true;
  d.microphonePeak = 0.25;
  d.speechModels = {"en-US"};
  d.speechModelRoot = "/usr/share/pocketsphinx/model";
  d.secretService = d.notifications = true;
  d.trayHost = "XEmbed system tray";
  return d;
}

// Chooses the built-in engine and sets no keys and no Whisper build. The good desktop still passes
// every check with this, so their absence is no fault while the built-in engine is chosen.
doctor::AppFacts defaultApp() {
  doctor::AppFacts a;
  a.engine = SpeechEngine::builtin;
  a.whisperModel = "small";
  return a;
}

// The result points into report.checks, so the report has to outlive it. A missing name throws,
// which the Wayland test relies on to show that X11 reports lack those lines.
const doctor::Check& find(const doctor::Report& report, const std::string& name) {
  for (const auto& check : report.checks) {
    if (check.name == name) return check;
  }
  throw std::runtime_error("no check " + name);
}

TEST(DoctorTest, AGoodDesktopPassesEveryCheck) {
  auto report = doctor::evaluate(goodDesktop(), defaultApp());
  EXPECT_TRUE(report.dictationCanWork);
  ASSERT_EQ(report.checks.size(), 12u);
  for (const auto& check : report.checks) {
    EXPECT_EQ(check.status, Status::ok) << check.name << ": " << check.detail;
    EXPECT_TRUE(check.fix.empty()) << check.name;
  }
}

// Each case breaks one thing: the check that must say so, how badly, and
// whether dictation can still work.
TEST(DoctorTest, EachMissingPieceIsReportedWithItsVerdict) {
  struct Case {
    const char* what;
    std::function<void(doctor::DesktopFacts&, doctor::AppFacts&)> change;
    const char* check;
    Status status;
    bool canWork;
  };
  // Severity depends on the chosen engine as well as on what is missing. With no speech model the
  // built-in engine gets a problem and cannot dictate, while openai with a key gets a warning and
  // can. A missing keyring is a warning until gemini is chosen without a key. Whisper is a problem
  // when chosen but not built, and a warning when built without its model while the built-in
  // engine is in use.
  const Case cases[] = {
      {"no X display", [](auto& d, auto&) { d.xDisplay = d.xtest = d.xinput2 = false; }, "Session", Status::problem,
       false},
      {"Wayland copies only",
       [](auto& d, auto&) { d.sessionType = "wayland", d.waylandDisplay = true, d.xDisplay = false; }, "Session",
       Status::warning, true},
      {"no XTest", [](auto& d, auto&) { d.xtest = false; }, "XTest and XInput2", Status::warning, true},
      {"no AT-SPI", [](auto& d, auto&) { d.atspiBus = false; }, "Accessibility bus (AT-SPI)", Status::warning, true},
      {"no microphone",
       [](auto& d, auto&) {
         // With no peak at all nothing was measured, which stops dictation. The silent case below
         // has a measured peak of 0.0 and gets only a warning.
         d.microphonePeak.reset(), d.microphoneError = "No microphone input is available right now.";
       },
       "Microphone", Status::problem, false},
      {"silent microphone", [](auto& d, auto&) { d.microphonePeak = 0.0; }, "Microphone", Status::warning, true},
      {"no model, on-device engine", [](auto& d, auto&) { d.speechModels.clear(); }, "Offline speech model",
       Status::problem, false},
      {"no model, cloud engine with key",
       [](auto& d, auto& a) { d.speechModels.clear(), a.engine = SpeechEngine::openai, a.openAIKey = true; },
       "Offline speech model", Status::warning, true},
      {"no keyring", [](auto& d, auto&) { d.secretService = false; }, "Secret Service (keyring)", Status::warning,
       true},
      {"no keyring, cloud engine without key",
       [](auto& d, auto& a) { d.secretService = false, a.engine = SpeechEngine::gemini; }, "Secret Service (keyring)",
       Status::problem, false},
      {"no notifications", [](auto& d, auto&) { d.notifications = false; }, "Notifications", Status::warning, true},
      {"no tray", [](auto& d, auto&) { d.trayHost.clear(); }, "Tray", Status::warning, true},
      {"Whisper chosen, not built", [](auto&, auto& a) { a.engine = SpeechEngine::whisper; }, "Local Whisper",
       Status::problem, false},
      {"Whisper built, model missing", [](auto&, auto& a) { a.whisperBuilt = true; }, "Local Whisper", Status::warning,
       true},
      {"Whisper chosen and ready",
       [](auto&, auto& a) { a.engine = SpeechEngine::whisper, a.whisperBuilt = a.whisperModelDownloaded = true; },
       "Local Whisper", Status::ok, true},
      {"OpenAI chosen without key", [](auto&, auto& a) { a.engine = SpeechEngine::openai; }, "Service keys",
       Status::problem, false},
      {"damaged preferences", [](auto&, auto& a) { a.preferencesError = "preferences.json is damaged"; }, "Preferences",
       Status::warning, true},
  };
  for (const auto& c : cases) {
    auto desktop = goodDesktop();
    auto app = defaultApp();
    c.change(desktop, app);
    auto report = doctor::evaluate(desktop, app);
    const auto& check = find(report, c.check);
    EXPECT_EQ(check.status, c.status) << c.what << ": " << check.detail;
    // A fix is offered exactly when the status is not ok, so a warning without advice fails here.
    EXPECT_EQ(check.fix.empty(), c.status == Status::ok) << c.what;
    EXPECT_EQ(report.dictationCanWork, c.canWork) << c.what;
  }
}

// On Wayland the report adds what the desktop's portals give: shortcuts,
// keys into other apps with their kept consent, and the clipboard path.
TEST(DoctorTest, AWaylandSessionIsJudgedByItsPortals) {
  // shortcuts and keys become the portals' version numbers, with 0 for a portal that is absent.
  // dataControl and clipboardDetail have defaults, so rows that omit them expect the clipboard
  // detail to mention Xwayland; the KDE row names a data control protocol and expects to see it
  // there.
  struct Case {
    const char* what;
    int shortcuts, keys;
    bool consent;
    Status session, shortcutCheck, keyCheck;
    const char* keyDetail;
    const char* dataControl = "";
    const char* clipboardDetail = "Xwayland";
  };
  // Without the shortcuts portal only the shortcuts check warns; with both portals but no kept
  // consent only the keys check does. The session itself drops to a warning in the row where both
  // portals are absent, and dictation still works there.
  const Case cases[] = {
      {"GNOME 48, consent kept", 1, 2, true, Status::ok, Status::ok, Status::ok, "consent given and kept"},
      {"first run: consent not given yet", 1, 2, false, Status::ok, Status::ok, Status::warning, "not given yet"},
      {"GNOME 46: no GlobalShortcuts", 0, 2, true, Status::ok, Status::warning, Status::ok, "version 2"},
      {"no portals at all", 0, 0, false, Status::warning, Status::warning, Status::warning, "copied for you"},
      {"KDE 6.3: data control", 1, 2, true, Status::ok, Status::ok, Status::ok, "consent given and kept",
       "zwlr_data_control_manager_v1", "data control (zwlr_data_control_manager_v1)"},
  };
  for (const auto& c : cases) {
    auto desktop = goodDesktop();
    desktop.sessionType = "wayland", desktop.waylandDisplay = true, desktop.currentDesktop = "GNOME";
    desktop.globalShortcutsPortal = c.shortcuts, desktop.remoteDesktopPortal = c.keys;
    desktop.keyboardConsentKept = c.consent;
    desktop.waylandDataControl = c.dataControl;
    auto report = doctor::evaluate(desktop, defaultApp());
    EXPECT_TRUE(report.dictationCanWork) << c.what;
    // The twelve checks of an X11 session plus shortcuts, keys and clipboard on Wayland.
    EXPECT_EQ(report.checks.size(), 15u) << c.what;
    EXPECT_EQ(find(report, "Session").status, c.session) << c.what;
    EXPECT_NE(find(report, "Session").detail.find("Wayland (GNOME)"), std::string::npos) << c.what;
    const auto& shortcuts = find(report, "Shortcuts on Wayland");
    EXPECT_EQ(shortcuts.status, c.shortcutCheck) << c.what;
    if (c.shortcuts == 0) {
      EXPECT_NE(shortcuts.fix.find("quillet --dictate-start"), std::string::npos) << c.what;
    }
    const auto& keys = find(report, "Keys into other apps on Wayland");
    EXPECT_EQ(keys.status, c.keyCheck) << c.what;
    EXPECT_NE(keys.detail.find(c.keyDetail), std::string::npos) << c.what << ": " << keys.detail;
    EXPECT_EQ(keys.fix.empty(), c.keyCheck == Status::ok) << c.what;
    const auto& clipboard = find(report, "Clipboard on Wayland");
    EXPECT_EQ(clipboard.status, Status::ok) << c.what;
    EXPECT_NE(clipboard.detail.find(c.clipboardDetail), std::string::npos) << c.what << ": " << clipboard.detail;
  }
  // X11 sessions get none of these lines.
  EXPECT_THROW(find(doctor::evaluate(goodDesktop(), defaultApp()), "Shortcuts on Wayland"), std::runtime_error);
}

// The model check follows the recogniser's own language rule: the settings'
// languages, then the environment's, then English.
TEST(DoctorTest, TheSpeechModelCheckNamesALanguageWithoutAModel) {
  struct Case {
    const char* what;
    std::vector<std::string> settings, environment, installed;
    Status status;
    const char* detail;
  };
  // A model for the same language in another region is enough: en-GB takes en-US and fr-CA takes
  // fr-FR. Otherwise an installed English model stands in with a warning, as for de-DE with en-US.
  // With de-DE and only fr-FR there is no English to fall back on, so it is a problem.
  const Case cases[] = {
      {"English in another region",
       {"en-GB"},
       {},
       {"en-US"},
       Status::ok,
       "English (en-US) in /usr/share/pocketsphinx/model"},
      {"plain locale", {}, {}, {"en-US"}, Status::ok, "English (en-US) in"},
      {"German asked for, English installed",
       {"de-DE"},
       {},
       {"en-US"},
       Status::warning,
       "No model for German (de-DE): on-device dictation hears it as English (en-US)"},
      {"French environment, English installed",
       {},
       {"fr-FR"},
       {"en-US"},
       Status::warning,
       "No model for French (fr-FR)"},
      {"French environment, French installed", {}, {"fr-CA"}, {"en-US", "fr-FR"}, Status::ok, "French (fr-FR)"},
      {"German asked for, only French installed",
       {"de-DE"},
       {},
       {"fr-FR"},
       Status::problem,
       "On-device speech recognition has no model for German (de-DE); installed: fr-FR."},
      {"nothing installed", {}, {}, {}, Status::problem, "has no model installed"},
  };
  for (const auto& c : cases) {
    auto desktop = goodDesktop();
    auto app = defaultApp();
    app.speechLanguages = c.settings;
    desktop.languages = c.environment;
    desktop.speechModels = c.installed;
    const auto report = doctor::evaluate(desktop, app);
    const auto& check = find(report, "Offline speech model");
    EXPECT_EQ(check.status, c.status) << c.what << ": " << check.detail;
    EXPECT_NE(check.detail.find(c.detail), std::string::npos) << c.what << ": " << check.detail;
    // The default app uses the built-in engine, so the model decides: a warning still lets
    // dictation work, a problem does not.
    EXPECT_EQ(report.dictationCanWork, c.status != Status::problem) << c.what;
  }
}

TEST(DoctorTest, KeysAreReportedAsPresentNeverByValue) {
  auto app = defaultApp();
  // The fact is only a yes or no, so no key text can reach the report through it. The exact match
  // also shows that the unset Gemini key is named.
  app.openAIKey = true;
  auto report = doctor::evaluate(goodDesktop(), app);
  EXPECT_EQ(find(report, "Service keys").detail, "OpenAI present, Gemini not set");
}

TEST(DoctorTest, BuiltInWhisperNamesItsRelease) {
  auto app = defaultApp();
  app.whisperBuilt = app.whisperModelDownloaded = true;
  app.whisperVersion = "1.9.3";
  app.whisperModel = "base";
  auto report = doctor::evaluate(goodDesktop(), app);
  // Compared whole, so the release and the model name must both appear even though the built-in
  // engine is still the chosen one.
  EXPECT_EQ(find(report, "Local Whisper").detail, "built in (whisper.cpp 1.9.3); model \"base\" downloaded");
}

TEST(DoctorTest, TextAndPageFormsCarryTheSameVerdict) {
  auto desktop = goodDesktop();
  // The missing notification service is only a warning and does not stop dictation, so the page's
  // ok has to stay true beside it.
  desktop.notifications = false;
  auto report = doctor::evaluate(desktop, defaultApp());
  const std::string text = doctor::format(report);
  EXPECT_NE(text.find("[warning] Notifications: No notification service"), std::string::npos) << text;
  EXPECT_NE(text.find("    fix: Run a notification daemon"), std::string::npos) << text;
  EXPECT_NE(text.find("Dictation can work on this desktop."), std::string::npos) << text;

  const Json page = doctor::toJson(report);
  EXPECT_EQ(page["ok"], true);
  ASSERT_EQ(page["checks"].size(), report.checks.size());
  // Index 6 pins the order of the checks: one added ahead of Notifications moves it, and this
  // index has to change too.
  EXPECT_EQ(page["checks"][6]["name"], "Notifications");
  EXPECT_EQ(page["checks"][6]["status"], "warning");
}

}  // namespace
