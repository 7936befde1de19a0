/*
 * Turns facts about the desktop, the build and the settings into a list of named checks and one
 * verdict. evaluate() collects the rows from small functions that each judge one topic and return
 * a status, a detail and possibly a fix. The verdict is worked out from the same facts, not by
 * scanning the statuses, so rows and verdict have to be kept in step by hand. appFacts() gathers
 * the settings half and reads the preferences file before it asks the speech settings anything.
 * format() and toJson() render the finished report and share the status words from tag().
 */
#include "app/doctor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/paths.h"
#include "speech/recognizer_choice.h"
#include "speech/speech_config.h"
#include "whisper/whisper_models.h"
#include "whisper/whisper_transcriber.h"

namespace doctor {

namespace {

// A passing check leaves the fix empty, and format() prints no fix line for it.
Check ok(std::string name, std::string detail) { return {std::move(name), Status::ok, std::move(detail), {}}; }

Check flag(Status status, std::string name, std::string detail, std::string fix) {
  return {std::move(name), status, std::move(detail), std::move(fix)};
}

// Turns a linear peak, where 1.0 is full scale, into decibels: 0.5 gives 20 * log10(0.5), about
// -6.02, shown as "peak -6 dBFS". Peaks above 1.0 are capped and read 0 dBFS. Zero is answered
// first because its logarithm is minus infinity.
std::string decibels(double peak) {
  if (peak <= 0) return "silence";
  char text[32];
  std::snprintf(text, sizeof text, "peak %.0f dBFS", 20 * std::log10(std::min(peak, 1.0)));
  return text;
}

// Either sign is enough. evaluate() uses this same test to add the Wayland rows, so the Session
// row and those rows agree on the kind of session.
bool onWayland(const DesktopFacts& d) { return d.waylandDisplay || d.sessionType == "wayland"; }

const char* const kInstallPortal =
    "Install the desktop's portal (xdg-desktop-portal-gnome on GNOME, xdg-desktop-portal-kde on KDE Plasma) and "
    "log in again.";

Check session(const DesktopFacts& d) {
  const std::string name = "Session";
  // Wayland is tested before the X display, so a Wayland session that also answers on X11 is still
  // reported as Wayland.
  if (onWayland(d)) {
    const std::string wayland = "Wayland" + (d.currentDesktop.empty() ? "" : " (" + d.currentDesktop + ")");
    // One portal of the two is enough for ok here; waylandShortcuts() and waylandKeys() then
    // report each one separately. A version of 0 or less counts as absent.
    if (d.globalShortcutsPortal > 0 || d.remoteDesktopPortal > 0)
      return ok(name, wayland + ", through the desktop portals");
    return flag(Status::warning, name,
                wayland +
                    " without the desktop portals: dictation records and copies its text, but Quillet cannot "
                    "paste or type into Wayland windows, or catch shortcuts pressed in them.",
                std::string(kInstallPortal) + " Or log in with an X11 session (e.g. \"GNOME on Xorg\").");
  }
  if (!d.xDisplay) {
    return flag(Status::problem, name, "No X11 display answered (DISPLAY is unset or unreachable).",
                "Start Quillet from a graphical X11 session.");
  }
  return ok(name, "X11");
}

// Wayland only: the desktop binds the shortcuts through its portal, or the
// user binds the command-line triggers.
Check waylandShortcuts(const DesktopFacts& d) {
  const std::string name = "Shortcuts on Wayland";
  if (d.globalShortcutsPortal > 0) {
    return ok(name, "the GlobalShortcuts portal (version " + std::to_string(d.globalShortcutsPortal) +
                        "): the desktop asks once which keys to use; Settings > Shortcuts shows what it gave");
  }
  return flag(Status::warning, name,
              "This desktop has no GlobalShortcuts portal: shortcuts pressed in Wayland windows do not reach Quillet.",
              "In the desktop's keyboard settings, bind the command quillet --dictate-start to a key and "
              "quillet --dictate-stop to its release (or quillet --dictate-toggle to a press).");
}

// Wayland only: keys into other apps through the RemoteDesktop portal, with a consent asked once.
Check waylandKeys(const DesktopFacts& d) {
  const std::string name = "Keys into other apps on Wayland";
  if (d.remoteDesktopPortal <= 0) {
    return flag(Status::warning, name,
                "This desktop has no RemoteDesktop portal: in Wayland windows the text is copied for you to paste "
                "with Ctrl+V.",
                kInstallPortal);
  }
  const std::string portal = "the RemoteDesktop portal (version " + std::to_string(d.remoteDesktopPortal) + ")";
  // The portal alone is not enough for ok: until consent is kept the row stays a warning, with the
  // portal's version still named in the detail.
  if (!d.keyboardConsentKept) {
    return flag(Status::warning, name, portal + "; the consent to paste into other apps is not given yet.",
                "Dictate once and allow Quillet to control the keyboard when the desktop asks; it asks only once.");
  }
  return ok(name, portal + "; consent given and kept");
}

// Both outcomes are ok, since the clipboard has a route either way; the detail only tells which
// route is in use.
Check waylandClipboard(const DesktopFacts& d) {
  if (!d.waylandDataControl.empty()) {
    return ok("Clipboard on Wayland",
              "read and put back through the compositor's data control (" + d.waylandDataControl + ")");
  }
  return ok("Clipboard on Wayland",
            "Quillet's windows run on Xwayland; the desktop carries the clipboard between them and Wayland apps");
}

Check xExtensions(const DesktopFacts& d) {
  const std::string name = "XTest and XInput2";
  // Without a display neither extension can be judged, so both flags are ignored. The fix is empty
  // because the Session row covers the display itself.
  if (!d.xDisplay) return flag(Status::warning, name, "Not checked: no X11 display.", {});
  if (d.xtest && d.xinput2) return ok(name, "both offered by the X server");
  // Builds the sentence from what is absent. With only XInput2 missing it reads "XInput2 is
  // missing. Double-tapping Control does nothing."; with both missing, the two consequences are
  // joined by a space.
  std::string missing = !d.xtest && !d.xinput2 ? "XTest and XInput2 are" : !d.xtest ? "XTest is" : "XInput2 is";
  std::string lost = !d.xtest ? "Text is copied for you to paste instead of pasted." : "";
  if (!d.xinput2) lost += std::string(lost.empty() ? "" : " ") + "Double-tapping Control does nothing.";
  return flag(Status::warning, name, missing + " missing. " + lost,
              "Use an X server with the XTEST and XInputExtension extensions (Xorg has both).");
}

Check atspi(const DesktopFacts& d) {
  const std::string name = "Accessibility bus (AT-SPI)";
  if (d.atspiBus) return ok(name, "answers");
  return flag(Status::warning, name,
              d.sessionBus ? "Not available: selected text is read by copying instead."
                           : "No session D-Bus, so no accessibility bus: selected text is read by copying instead.",
              "Install at-spi2-core (sudo apt install at-spi2-core) and log in again.");
}

Check microphone(const DesktopFacts& d) {
  const std::string name = "Microphone";
  // An empty optional means that nothing could be recorded, which is a problem and also makes the
  // verdict negative. A recorded peak of zero, handled next, is only a warning, because the input
  // did open.
  if (!d.microphonePeak) {
    return flag(Status::problem, name, d.microphoneError.empty() ? "No default microphone." : d.microphoneError,
                "Start the sound server (PipeWire or PulseAudio), plug in a microphone and choose it under Settings "
                "> Sound > Input.");
  }
  if (*d.microphonePeak <= 0) {
    return flag(Status::warning, name, "The default input recorded only silence for one second.",
                "Check that the microphone is not muted and its level is up (Settings > Sound > Input), then speak "
                "while the check runs.");
  }
  return ok(name, "default input, " + decibels(*d.microphonePeak) + " over one second");
}

// The model dictation would take, by the same rule the recogniser follows.
RecognizerChoice::Plan speechPlan(const DesktopFacts& d, const AppFacts& a) {
  // speechModel() and engineUsable() both ask here, so the row and the verdict rest on the same
  // plan.
  return RecognizerChoice::plan(a.speechLanguages, d.languages, d.speechModels, 1,
                                [](const std::string&) { return true; });
}

Check speechModel(const DesktopFacts& d, const AppFacts& a) {
  const std::string name = "Offline speech model";
  const auto plan = speechPlan(d, a);
  const std::string otherEngine =
      "Choose local Whisper or a cloud engine under Settings > Speech: they understand that language.";
  // This return also guards the front() call below, which needs at least one model. A missing
  // model is a problem only for the built-in engine, as the other engines do not use the plan. The
  // fix suggests a package when no models are installed at all, and another engine when there are
  // some but none fits.
  if (plan.models.empty()) {
    return flag(a.engine == SpeechEngine::builtin ? Status::problem : Status::warning, name, plan.failure,
                d.speechModels.empty() ? "sudo apt install pocketsphinx-en-us" : otherEngine);
  }
  const std::string model = RecognizerChoice::describedLanguage(plan.models.front());
  const std::string where = model + " in " + d.speechModelRoot;
  // A model was found, but for another language than the first one wanted. Dictation still runs
  // with it, so this is a warning even for the built-in engine.
  if (!RecognizerChoice::servesFirstLanguage(plan)) {
    return flag(Status::warning, name,
                "No model for " + RecognizerChoice::describedLanguage(plan.named.front()) +
                    ": on-device dictation hears it as " + where + ".",
                otherEngine);
  }
  return ok(name, where);
}

// Whether the chosen engine is a cloud service whose key is not stored.
bool chosenEngineLacksKey(const AppFacts& a) {
  // Only the chosen engine counts: with OpenAI chosen and only a Gemini key stored this is true,
  // and with Whisper or the built-in engine it is false whatever keys exist.
  return (a.engine == SpeechEngine::openai && !a.openAIKey) || (a.engine == SpeechEngine::gemini && !a.geminiKey);
}

Check secrets(const DesktopFacts& d, const AppFacts& a) {
  const std::string name = "Secret Service (keyring)";
  if (d.secretService) return ok(name, "available");
  // A missing keyring is a problem only when the chosen engine still needs a key, since there is
  // nowhere to store it. In that case the Service keys row is a problem as well.
  return flag(chosenEngineLacksKey(a) ? Status::problem : Status::warning, name,
              "Nobody offers the Secret Service: service keys and the OBS password cannot be stored.",
              "Install and start a keyring (sudo apt install gnome-keyring, or KeePassXC with its Secret Service "
              "integration on).");
}

Check notifications(const DesktopFacts& d) {
  const std::string name = "Notifications";
  if (d.notifications) return ok(name, "a notification service answers");
  return flag(Status::warning, name, "No notification service on the session bus: Quillet's messages are not shown.",
              "Run a notification daemon (your desktop's own, or dunst or xfce4-notifyd).");
}

Check tray(const DesktopFacts& d) {
  const std::string name = "Tray";
  if (!d.trayHost.empty()) return ok(name, d.trayHost);
  return flag(Status::warning, name, "Nothing hosts tray icons, so Quillet's tray icon would not show.",
              "Add a system tray to your panel (on GNOME: the AppIndicator extension, "
              "gnome-shell-extension-appindicator).");
}

Check whisper(const AppFacts& a) {
  const std::string name = "Local Whisper";
  // Being the chosen engine raises what is missing by one level: an absent build goes from ok to
  // problem, and an absent model from warning to problem.
  const bool chosen = a.engine == SpeechEngine::whisper;
  if (!a.whisperBuilt) {
    if (!chosen) return ok(name, "not in this build (the on-device and cloud engines work without it)");
    return flag(Status::problem, name, "Whisper is the chosen engine, but this build has no local Whisper.",
                "Pick another engine (Settings > Speech), or install a build with whisper.cpp.");
  }
  const std::string builtIn = a.whisperVersion.empty() ? "built in" : "built in (whisper.cpp " + a.whisperVersion + ")";
  if (a.whisperModelDownloaded) return ok(name, builtIn + "; model \"" + a.whisperModel + "\" downloaded");
  return flag(chosen ? Status::problem : Status::warning, name,
              builtIn + "; model \"" + a.whisperModel + "\" is not downloaded", "Download it under Settings > Speech.");
}

Check keys(const AppFacts& a) {
  const std::string name = "Service keys";
  auto state = [](bool present) { return present ? "present" : "not set"; };
  // Shows only whether each key is present, for both services, even when neither is the chosen
  // engine.
  std::string detail = std::string("OpenAI ") + state(a.openAIKey) + ", Gemini " + state(a.geminiKey);
  if (!chosenEngineLacksKey(a)) return ok(name, detail);
  return flag(Status::problem, name, detail + "; the chosen engine needs its key.",
              "Enter the key under Settings > Service keys, or pick another engine.");
}

Check preferences(const AppFacts& a) {
  const std::string name = "Preferences";
  // The error text is set for an unreadable file and for a damaged one; preferencesDamaged tells
  // them apart and picks the fix. Neither affects the verdict, so both are warnings.
  if (!a.preferencesError.empty()) {
    return flag(Status::warning, name, a.preferencesError,
                a.preferencesDamaged ? "Quillet keeps it as preferences.json.damaged-<time> and starts from the "
                                       "defaults; set your settings again."
                                     : "Make the file readable and writable for your user (chmod u+rw).");
  }
  return ok(name, a.preferencesExist ? "readable" : "not written yet (defaults in use)");
}

// Whether the chosen engine has what it needs to recognise speech; the others are not considered.
// Each false result matches a problem row: whisper() for the build or model, keys() for a cloud
// key, speechModel() for the built-in engine. Change the two sides together.
bool engineUsable(const DesktopFacts& d, const AppFacts& a) {
  switch (a.engine) {
    case SpeechEngine::whisper:
      return a.whisperBuilt && a.whisperModelDownloaded;
    case SpeechEngine::openai:
      return a.openAIKey;
    case SpeechEngine::gemini:
      return a.geminiKey;
    case SpeechEngine::builtin:
      // Leaves the switch for the plan lookup at the end, which serves the built-in engine.
      break;
  }
  return !speechPlan(d, a).models.empty();
}

// These words appear in the text report and as the "status" values in the JSON, so changing one
// changes both outputs.
const char* tag(Status status) {
  switch (status) {
    case Status::ok:
      return "ok";
    case Status::warning:
      return "warning";
    case Status::problem:
      return "problem";
  }
  return "";
}

}  // namespace

Report evaluate(const DesktopFacts& d, const AppFacts& a) {
  Report report;
  report.checks = {session(d),       xExtensions(d),    atspi(d),
                   microphone(d),    speechModel(d, a), secrets(d, a),
                   notifications(d), tray(d),           whisper(a),
                   keys(a),          preferences(a),    ok("Open at login", a.openAtLogin ? "on" : "off")};
  if (onWayland(d)) {
    // Placed at begin() + 1 to come directly after the Session row, which therefore has to stay
    // first in the list above. A Wayland report has 15 rows, any other 12.
    report.checks.insert(report.checks.begin() + 1, {waylandShortcuts(d), waylandKeys(d), waylandClipboard(d)});
  }
  const bool canShowAnything = d.xDisplay || onWayland(d);
  // The three conditions mirror the problem cases of the rows: no session to show anything in, no
  // microphone recording, and an engine that lacks something. format() relies on this when it
  // points to "the problems above". A silent microphone has a value, so it does not turn the
  // verdict negative.
  report.dictationCanWork = canShowAnything && d.microphonePeak.has_value() && engineUsable(d, a);
  return report;
}

AppFacts appFacts() {
  AppFacts a;
  // Read the file before anything else loads it: a damaged file is set aside
  // on first load, and the report should say it was damaged.
  const auto file = paths::preferencesFile();
  std::error_code ec;
  // The overload with an error code does not throw; a lookup that fails counts as no file.
  a.preferencesExist = std::filesystem::exists(file, ec);
  if (a.preferencesExist) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Only a file that was read is parsed. An unreadable one gets its own message and is not
    // marked damaged, so preferences() suggests changing its permissions.
    if (!in) {
      a.preferencesError = file.string() + " cannot be read.";
    } else if (auto value = base::parseJson(text.str()); value.is_discarded() || !value.is_object()) {
      a.preferencesError = file.string() + " is damaged (not a JSON object).";
      a.preferencesDamaged = true;
    }
  }
  a.engine = QLSpeechConfig::engine();
  a.speechLanguages = QLSpeechConfig::locales();
  a.whisperBuilt = QLWhisper::available();
  a.whisperVersion = QLWhisper::libraryVersion();
  a.whisperModel = QLSpeechConfig::whisperModel();
  const auto* model = QLWhisper::model(a.whisperModel);
  // A model name that the lookup does not find gives null and counts as not downloaded; the test
  // has to come before the dereference.
  a.whisperModelDownloaded = model && QLWhisper::isDownloaded(*model);
  // Only the presence of a key is recorded, so its text does not enter the facts or the report.
  a.openAIKey = QLSpeechConfig::key("openai").has_value();
  a.geminiKey = QLSpeechConfig::key("gemini").has_value();
  return a;
}

std::string format(const Report& report) {
  std::string out;
  for (const auto& check : report.checks) {
    // A row looks like "[warning] Tray: Nothing hosts tray icons, ...", followed by an indented
    // fix line if there is one.
    out += std::string("[") + tag(check.status) + "] " + check.name + ": " + check.detail + "\n";
    if (!check.fix.empty()) out += "    fix: " + check.fix + "\n";
  }
  out += report.dictationCanWork ? "Dictation can work on this desktop.\n"
                                 : "Dictation cannot work yet: see the problems above.\n";
  return out;
}

Json toJson(const Report& report) {
  // Started as an explicit array so that a report without checks gives [] and not null.
  Json checks = Json::array();
  for (const auto& check : report.checks) {
    checks.push_back(
        {{"name", check.name}, {"status", tag(check.status)}, {"detail", check.detail}, {"fix", check.fix}});
  }
  // "ok" carries the verdict, not whether every check passed: it can be true with warnings in the
  // list.
  return {{"ok", report.dictationCanWork}, {"checks", checks}};
}

}  // namespace doctor
