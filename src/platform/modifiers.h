#pragma once
// The two sets of modifier bits the app uses.

#include <cstdint>

namespace platform {

// Modifiers of keyboard events, synthesised chords and menu key equivalents.
// Command is the app's command modifier: Ctrl in menus and in the chords we
// send, Super when read from the keyboard.
inline constexpr std::uint32_t kShiftFlag = 0x20000;
inline constexpr std::uint32_t kControlFlag = 0x40000;
inline constexpr std::uint32_t kAltFlag = 0x80000;
inline constexpr std::uint32_t kCommandFlag = 0x100000;
inline constexpr std::uint32_t kModifierFlags = kShiftFlag | kControlFlag | kAltFlag | kCommandFlag;

}  // namespace platform

// Modifiers of a stored shortcut record. These values are in the user's
// preferences file and the settings page, so they never change.
inline constexpr std::uint32_t kShortcutSuper = 0x0100;
inline constexpr std::uint32_t kShortcutShift = 0x0200;
inline constexpr std::uint32_t kShortcutAlt = 0x0800;
inline constexpr std::uint32_t kShortcutControl = 0x1000;
