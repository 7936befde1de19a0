/*
 * Chooses how text is put into a window and translates that choice into key chords, stored names
 * and labels. A lookup lowercases the window class, tries the user's preferences, then the
 * built-in table; forApplication() adds a check of the running process when both fail. The
 * resulting method goes to pasteChord() or copyChord(), where an empty result means that no chord
 * may be sent. There is no cache: the user's entries are read from the preferences on each lookup,
 * so a change takes effect at the next one.
 */
#include "triggers/delivery_methods.h"

#include <array>
#include <utility>

#include "base/preferences.h"
#include "base/text.h"
#include "platform/keyboard_events.h"

namespace {

constexpr const char* kUserEntriesKey = "deliveryMethods";
constexpr const char* kLastTargetKey = "lastTargetClass";

// Stored shortcut key codes of the keys in the chords.
constexpr std::uint16_t kKeyC = 8;
constexpr std::uint16_t kKeyV = 9;
constexpr std::uint16_t kKeyInsert = 114;  // the Help/Insert position
constexpr std::uint64_t kShift = platform::kShiftFlag;
constexpr std::uint64_t kControl = platform::kControlFlag;

// Read in both directions, by name() and parse(), so a method added here can be stored and read
// back. These strings are in users' preferences: changing one makes parse() reject the entries
// already saved with it.
constexpr std::array<std::pair<DeliveryMethod, std::string_view>, 4> kNames{{
    {DeliveryMethod::ctrlV, "ctrl+v"},
    {DeliveryMethod::ctrlShiftV, "ctrl+shift+v"},
    {DeliveryMethod::shiftInsert, "shift+insert"},
    {DeliveryMethod::type, "type"},
}};

// Window classes, lower case.
constexpr std::array<std::pair<std::string_view, DeliveryMethod>, 36> kBuiltIn{{
    // VTE terminals
    {"gnome-terminal", DeliveryMethod::ctrlShiftV},
    {"gnome-terminal-server", DeliveryMethod::ctrlShiftV},
    {"tilix", DeliveryMethod::ctrlShiftV},
    {"terminator", DeliveryMethod::ctrlShiftV},
    {"xfce4-terminal", DeliveryMethod::ctrlShiftV},
    {"lxterminal", DeliveryMethod::ctrlShiftV},
    {"mate-terminal", DeliveryMethod::ctrlShiftV},
    {"sakura", DeliveryMethod::ctrlShiftV},
    {"guake", DeliveryMethod::ctrlShiftV},
    {"tilda", DeliveryMethod::ctrlShiftV},
    {"kgx", DeliveryMethod::ctrlShiftV},
    {"org.gnome.console", DeliveryMethod::ctrlShiftV},
    {"com.raggesilver.blackbox", DeliveryMethod::ctrlShiftV},
    {"ptyxis", DeliveryMethod::ctrlShiftV},
    {"org.gnome.ptyxis", DeliveryMethod::ctrlShiftV},
    // other terminal emulators with a clipboard paste chord
    {"konsole", DeliveryMethod::ctrlShiftV},
    {"yakuake", DeliveryMethod::ctrlShiftV},
    {"qterminal", DeliveryMethod::ctrlShiftV},
    {"terminology", DeliveryMethod::ctrlShiftV},
    {"kitty", DeliveryMethod::ctrlShiftV},
    {"alacritty", DeliveryMethod::ctrlShiftV},
    {"org.wezfurlong.wezterm", DeliveryMethod::ctrlShiftV},
    {"wezterm", DeliveryMethod::ctrlShiftV},
    {"com.mitchellh.ghostty", DeliveryMethod::ctrlShiftV},
    {"ghostty", DeliveryMethod::ctrlShiftV},
    {"foot", DeliveryMethod::ctrlShiftV},
    // Ctrl+V scrolls in Emacs; Shift+Insert yanks the clipboard
    {"emacs", DeliveryMethod::shiftInsert},
    // terminals that paste only PRIMARY
    {"xterm", DeliveryMethod::type},
    {"uxterm", DeliveryMethod::type},
    {"urxvt", DeliveryMethod::type},
    {"urxvt-unicode", DeliveryMethod::type},
    {"rxvt", DeliveryMethod::type},
    {"rxvt-unicode", DeliveryMethod::type},
    {"st", DeliveryMethod::type},
    {"st-256color", DeliveryMethod::type},
    {"eterm", DeliveryMethod::type},
}};

}  // namespace

namespace DeliveryMethods {

// A method without a row in kNames falls back to the default's name, so the result is never empty.
std::string_view name(DeliveryMethod method) {
  for (const auto& [m, n] : kNames) {
    if (m == method) return n;
  }
  return "ctrl+v";
}

// The match is exact, including case: "ctrl+v" is accepted, "Ctrl+V" is not.
std::optional<DeliveryMethod> parse(std::string_view name) {
  for (const auto& [m, n] : kNames) {
    if (n == name) return m;
  }
  return std::nullopt;
}

namespace {

// Only the argument is lowercased, so a row in kBuiltIn that held a capital letter could never
// match. "XTerm" becomes "xterm" and yields type.
std::optional<DeliveryMethod> tableEntry(std::string_view windowClass) {
  const std::string key = text::lowercased(windowClass);
  for (const auto& [cls, method] : kBuiltIn) {
    if (cls == key) return method;
  }
  return std::nullopt;
}

// The user's entry for the class, else the table's; none for a class
// neither knows.
std::optional<DeliveryMethod> knownMethod(std::string_view windowClass) {
  // An empty class tells nothing about the window, so it counts as unknown and the preferences are
  // not read.
  if (windowClass.empty()) return std::nullopt;
  const std::string key = text::lowercased(windowClass);
  // Stored classes keep the case they were saved in, so each is lowercased for the comparison
  // instead of being looked up in the map. If "Kitty" and "kitty" are both stored, "Kitty" sorts
  // first and wins.
  for (const auto& [cls, method] : userEntries()) {
    if (text::lowercased(cls) == key) return method;
  }
  return tableEntry(windowClass);
}

}  // namespace

DeliveryMethod builtIn(std::string_view windowClass) { return tableEntry(windowClass).value_or(DeliveryMethod::ctrlV); }

// Goes by the class alone, so an unlisted terminal gets Ctrl+V here, while forApplication() would
// have it typed into.
DeliveryMethod forWindowClass(std::string_view windowClass) {
  return knownMethod(windowClass).value_or(DeliveryMethod::ctrlV);
}

DeliveryMethod forApplication(const platform::RunningApplication& app) {
  // knownMethod() returns none instead of a default so that a deliberate Ctrl+V entry can be told
  // from an unknown class. A user who stores "ctrl+v" for a terminal therefore gets Ctrl+V, and
  // the process is not examined.
  if (auto known = knownMethod(app.windowClass)) return *known;
  // A terminal the table does not know may treat Ctrl+V and Ctrl+C as
  // control characters (an interrupt): typing is safe in any terminal.
  return platform::Workspace::shared().runsTerminal(app) ? DeliveryMethod::type : DeliveryMethod::ctrlV;
}

// The switches over the method have no default label, which lets the compiler warn about an
// enumerator that is not handled. The return after the switch covers a value outside the
// enumeration.
std::optional<KeyChord> pasteChord(DeliveryMethod method) {
  switch (method) {
    case DeliveryMethod::ctrlV:
      return KeyChord{kKeyV, kControl};
    case DeliveryMethod::ctrlShiftV:
      return KeyChord{kKeyV, kControl | kShift};
    case DeliveryMethod::shiftInsert:
      return KeyChord{kKeyInsert, kShift};
    case DeliveryMethod::type:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<KeyChord> copyChord(DeliveryMethod method) {
  switch (method) {
    case DeliveryMethod::ctrlV:
      return KeyChord{kKeyC, kControl};
    case DeliveryMethod::ctrlShiftV:
      return KeyChord{kKeyC, kControl | kShift};
    // Emacs (Ctrl+C is a prefix) and typing terminals (Ctrl+Shift+C is
    // still an interrupt in xterm) have no chord that only copies.
    case DeliveryMethod::shiftInsert:
    case DeliveryMethod::type:
      return std::nullopt;
  }
  return std::nullopt;
}

// Wording for people, unlike name(), whose strings are stored. Typing has a label here although
// pasteChord() has no chord for it, because a person pasting by hand still needs keys to press.
std::string chordLabel(DeliveryMethod method) {
  switch (method) {
    case DeliveryMethod::ctrlV:
      return "Ctrl+V";
    case DeliveryMethod::shiftInsert:
      return "Shift+Insert";
    case DeliveryMethod::ctrlShiftV:
    case DeliveryMethod::type:
      return "Ctrl+Shift+V";
  }
  return "Ctrl+V";
}

std::map<std::string, DeliveryMethod> userEntries() {
  std::map<std::string, DeliveryMethod> entries;
  auto stored = Preferences::shared().value(kUserEntriesKey);
  // A missing preference or one of another JSON type reads as no entries, which leaves the
  // built-in table in charge.
  if (!stored || !stored->is_object()) return entries;
  for (const auto& [cls, value] : stored->items()) {
    if (cls.empty() || !value.is_string()) continue;
    // One bad entry is skipped without losing the rest. It is not reported, so writing this map
    // back with setUserEntries() removes it from the preferences.
    if (auto method = parse(value.get_ref<const std::string&>())) entries[cls] = *method;
  }
  return entries;
}

// Replaces the whole stored object, so callers must pass the entries they want to keep as well as
// the changed one. An empty map stores an empty object.
void setUserEntries(const std::map<std::string, DeliveryMethod>& entries) {
  Json stored = Json::object();
  for (const auto& [cls, method] : entries) {
    if (!cls.empty()) stored[cls] = std::string(name(method));
  }
  Preferences::shared().set(kUserEntriesKey, stored);
}

std::string lastTargetClass() { return Preferences::shared().string(kLastTargetKey).value_or(""); }

void setLastTargetClass(const std::string& windowClass) {
  // An empty class keeps the last known one, and an unchanged class causes no write to the
  // preferences.
  if (windowClass.empty() || lastTargetClass() == windowClass) return;
  Preferences::shared().set(kLastTargetKey, windowClass);
}

}  // namespace DeliveryMethods
