#pragma once
// How text reaches a window on Linux, by the window's class: most
// applications paste with Ctrl+V, terminal emulators with Ctrl+Shift+V,
// Emacs with Shift+Insert, and terminals that paste only the PRIMARY
// selection (xterm, URxvt, st) get the text typed instead. The user's own
// entries (preference "deliveryMethods", class -> method name) come first.
// A window of a class neither knows whose process runs a terminal (a
// renamed xterm, mlterm) gets the text typed too. The copy chord for
// reading a selection follows the method, so a terminal never gets Ctrl+C
// (its interrupt) and Emacs never gets its prefix key. Any thread, except
// where a function says otherwise.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/workspace.h"

enum class DeliveryMethod { ctrlV, ctrlShiftV, shiftInsert, type };

// A key chord: a key (stored key code, as the keyboard port takes) and the
// event flag bits of platform/keyboard_events.h.
struct KeyChord {
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;
  bool operator==(const KeyChord&) const = default;
};

namespace DeliveryMethods {

// The stored names: "ctrl+v", "ctrl+shift+v", "shift+insert", "type".
std::string_view name(DeliveryMethod method);
std::optional<DeliveryMethod> parse(std::string_view name);

// The built-in method for a window class (case does not matter); ctrlV for
// an unknown or empty class.
DeliveryMethod builtIn(std::string_view windowClass);
// The user's entry for the class if there is one, else the built-in one.
DeliveryMethod forWindowClass(std::string_view windowClass);
// The method for a window: the user's entry for its class, else the
// built-in one for a known class, else typing when the workspace says its
// process runs a terminal (asked only then), else Ctrl+V. Main thread.
DeliveryMethod forApplication(const platform::RunningApplication& app);

// The chord that pastes by `method`; none for typing.
std::optional<KeyChord> pasteChord(DeliveryMethod method);
// The chord that copies the selection where text arrives by `method`; none
// where no chord is safe (terminals, which Ctrl+C interrupts, and Emacs).
std::optional<KeyChord> copyChord(DeliveryMethod method);
// The chord a user presses to paste by hand in such a window, as they read
// it: "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert" (typing targets: "Ctrl+Shift+V").
std::string chordLabel(DeliveryMethod method);

// The user's entries (preference "deliveryMethods"); entries with an
// unknown method or an empty class are left out.
std::map<std::string, DeliveryMethod> userEntries();
void setUserEntries(const std::map<std::string, DeliveryMethod>& entries);

// The class of the window that was in front during the last dictation, so
// the settings screen can offer it ("" until the first one).
std::string lastTargetClass();
void setLastTargetClass(const std::string& windowClass);

}  // namespace DeliveryMethods
