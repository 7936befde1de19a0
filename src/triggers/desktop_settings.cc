/*
 * Maps each desktop setting to a preference key, with a default for values that are missing or of
 * the wrong kind. The helpers at the top check the stored JSON, and the accessors add the key and
 * the default. The OBS password takes another path, through the credential store. snapshot()
 * gathers the settings through these same accessors, so the settings screen sees the values the
 * rest of the program uses, and triggerLabel() picks between the stored shortcut and the desktop's
 * own binding.
 */
#include "triggers/desktop_settings.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/preferences.h"
#include "platform/credential_store.h"
#include "platform/global_hotkeys.h"
#include "triggers/delivery_methods.h"
#include "triggers/hotkeys.h"

namespace {

constexpr int kDefaultObsPort = 4455;
// Used both as the account in the credential store and as a preference key, which setObsPassword()
// clears.
constexpr const char* kObsPasswordAccount = "obsPassword";

Preferences& prefs() { return Preferences::shared(); }

// A stored number that is an unsigned 32-bit value (15 or 15.0); none for
// anything else, so a negative, fractional or huge one reads as the default.
std::optional<std::uint32_t> uint32Value(const Json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // The range is tested on the 64-bit value before narrowing; 4294967311 would otherwise wrap to
    // 15 and look like a valid key code.
    return u <= kMax ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(u)) : std::nullopt;
  }
  if (value.is_number_integer()) {
    auto i = value.get<std::int64_t>();
    return i >= 0 && i <= kMax ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(i)) : std::nullopt;
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The negated range test also rejects NaN, for which both comparisons are false. It has to
    // come before the cast, because converting an out-of-range double to an integer is undefined.
    // 15.0 passes, 15.5 fails the trunc test.
    if (!(d >= 0 && d <= kMax) || d != std::trunc(d)) return std::nullopt;
    return static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

Shortcut readHotkey(const char* key, Shortcut fallback) {
  auto stored = prefs().value(key);
  if (!stored || !stored->is_object()) return fallback;
  auto code = stored->contains("keyCode") ? uint32Value((*stored)["keyCode"]) : std::nullopt;
  auto modifiers = stored->contains("modifiers") ? uint32Value((*stored)["modifiers"]) : std::nullopt;
  // The pair is taken whole or not at all, so a stored key is never combined with default
  // modifiers. Zero modifiers also give the fallback, since a global shortcut on a bare key would
  // take that key from typing. Key code 0 is accepted.
  if (!code || !modifiers || *modifiers == 0) return fallback;
  return Shortcut{*code, *modifiers};
}

// Stores just the two numbers; the label depends on the keyboard layout and is worked out when
// needed.
void writeHotkey(const char* key, const Shortcut& spec) {
  prefs().set(key, Json{{"keyCode", spec.keyCode}, {"modifiers", spec.modifiers}});
}

bool readBool(const char* key, bool fallback) {
  auto stored = prefs().value(key);
  if (!stored) return fallback;
  if (stored->is_boolean()) return stored->get<bool>();
  // Numbers count as switches too: 0 is off and any other number is on. A string such as "true"
  // gives the fallback.
  if (stored->is_number()) return stored->get<double>() != 0;
  return fallback;
}

}  // namespace

Shortcut DesktopSettings::recordHotkey() { return readHotkey("hotkeyRecord", defaultRecord); }
void DesktopSettings::setRecordHotkey(const Shortcut& spec) { writeHotkey("hotkeyRecord", spec); }
Shortcut DesktopSettings::editorHotkey() { return readHotkey("hotkeyEditor", defaultEditor); }
void DesktopSettings::setEditorHotkey(const Shortcut& spec) { writeHotkey("hotkeyEditor", spec); }

bool DesktopSettings::controlTaps() { return readBool("controlTaps", true); }
void DesktopSettings::setControlTaps(bool on) { prefs().set("controlTaps", on); }
bool DesktopSettings::obsEnabled() { return readBool("obsEnabled", false); }
void DesktopSettings::setObsEnabled(bool on) { prefs().set("obsEnabled", on); }
bool DesktopSettings::videoWatch() { return readBool("videoWatch", false); }
void DesktopSettings::setVideoWatch(bool on) { prefs().set("videoWatch", on); }

int DesktopSettings::obsPort() {
  auto stored = prefs().value("obsPort");
  if (!stored || !stored->is_number()) return kDefaultObsPort;
  auto port = stored->get<double>();
  // The bounds keep the double within int before the cast, which drops a fraction: 4455.9 reads as
  // 4455, while 0 gives the default. The upper bound is that of int, not of a TCP port, so 70000
  // is returned as stored.
  return port < 1 || port > 2147483647.0 ? kDefaultObsPort : static_cast<int>(port);
}
void DesktopSettings::setObsPort(int port) { prefs().set("obsPort", port); }

std::string DesktopSettings::obsPassword() { return platform::readSecret(kObsPasswordAccount).value_or(""); }

void DesktopSettings::setObsPassword(const std::string& password) {
  auto& store = platform::CredentialStore::shared();
  // An empty password means removal, so clearing the field leaves no empty secret behind.
  auto outcome = password.empty() ? store.remove(kObsPasswordAccount) : store.write(kObsPasswordAccount, password);
  // The preference of the same name is removed only after the store reports success; on failure it
  // is left as it was.
  if (outcome) prefs().remove(kObsPasswordAccount);
}

std::vector<std::string> DesktopSettings::videoFolders() {
  return prefs().strings("videoFolders").value_or(std::vector<std::string>{});
}
void DesktopSettings::setVideoFolders(const std::vector<std::string>& folders) { prefs().set("videoFolders", folders); }

// The three arguments are facts the preferences do not hold, so the caller has to find them out
// first.
Json DesktopSettings::snapshot(bool loginItem, bool accessibility, bool obsHasPassword) {
  // Starts as an object so that a user without entries gets {} in the result, not null.
  Json delivery = Json::object();
  for (const auto& [windowClass, method] : DeliveryMethods::userEntries()) {
    delivery[windowClass] = std::string(DeliveryMethods::name(method));
  }
  Json snapshot{
      {"recordHotkey", recordHotkey().dictionary()},
      {"editorHotkey", editorHotkey().dictionary()},
      {"controlTaps", controlTaps()},
      {"obsEnabled", obsEnabled()},
      {"obsPort", obsPort()},
      {"obsHasPassword", obsHasPassword},
      {"videoWatch", videoWatch()},
      {"videoFolders", videoFolders()},
      {"loginItem", loginItem},
      {"accessibility", accessibility},
      {"deliveryMethods", delivery},
      {"lastTargetClass", DeliveryMethods::lastTargetClass()},
  };
  // Where the desktop binds the shortcuts, what it gave each (empty: nothing yet).
  if (platform::GlobalHotkeyService::shared().desktopBindsShortcuts()) {
    // The key is present only on such desktops, so its absence tells the reader to show the stored
    // shortcuts.
    snapshot["desktopShortcuts"] = {{"record", triggerLabel(Hotkeys::kRecordId)},
                                    {"editor", triggerLabel(Hotkeys::kEditorId)},
                                    {"toggle", triggerLabel(platform::kToggleDictationHotkeyId)},
                                    {"live", triggerLabel(platform::kLiveModeHotkeyId)}};
  }
  return snapshot;
}

std::string DesktopSettings::triggerLabel(std::uint32_t id) {
  const auto& hotkeys = platform::GlobalHotkeyService::shared();
  // The desktop's answer wins even when it is empty: showing the stored keys would promise a
  // shortcut that the desktop has not bound.
  if (hotkeys.desktopBindsShortcuts()) return desktopTriggerLabel(hotkeys.boundTrigger(id));
  if (id == Hotkeys::kRecordId) return recordHotkey().label();
  if (id == Hotkeys::kEditorId) return editorHotkey().label();
  // The toggle and live shortcuts have no stored keys, so they have no label here.
  return {};
}
