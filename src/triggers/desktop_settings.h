#pragma once
// The desktop-only settings: the two global shortcuts, Control taps, OBS and
// the watched video folders (the snapshot also carries the paste method per
// window class, kept by triggers/delivery_methods.h). Read from the preferences on every access, so a
// value written by one caller is seen by the next at once. Setters only
// store: they do not validate, re-register or announce (the settings calls do).
// Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "triggers/shortcut.h"

struct DesktopSettings {
  static constexpr Shortcut defaultRecord{15, kShortcutControl | kShortcutAlt};
  static constexpr Shortcut defaultEditor{14, kShortcutControl | kShortcutAlt};

  static Shortcut recordHotkey();
  static void setRecordHotkey(const Shortcut& spec);
  static Shortcut editorHotkey();
  static void setEditorHotkey(const Shortcut& spec);
  static bool controlTaps();
  static void setControlTaps(bool on);
  static bool obsEnabled();
  static void setObsEnabled(bool on);
  static int obsPort();
  static void setObsPort(int port);
  // Kept in the secure credential store; "" when unset or unreadable.
  static std::string obsPassword();
  static void setObsPassword(const std::string& password);
  static bool videoWatch();
  static void setVideoWatch(bool on);
  static std::vector<std::string> videoFolders();
  static void setVideoFolders(const std::vector<std::string>& folders);

  // The keys of shortcut `id` (Hotkeys::kRecordId, kEditorId, or the toggle
  // and live ids) as label() words: where the desktop decides them, what it
  // gave (empty while it has bound nothing); else the stored shortcut.
  static std::string triggerLabel(std::uint32_t id);

  // The twelve entries the settings screen shows; never the password itself.
  // "deliveryMethods" is the user's entries (class -> method name) and
  // "lastTargetClass" the class last dictated into ("" before the first).
  // `obsHasPassword` is !obsPassword().empty(), read by the caller where
  // waiting for the credential store is fine.
  static Json snapshot(bool loginItem, bool accessibility, bool obsHasPassword);
};
