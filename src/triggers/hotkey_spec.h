#pragma once
// One keyboard shortcut: a macOS virtual key code (15 is R, 14 is E, 49 is
// Space; on Linux the key that types that character on the layout in use)
// and Carbon modifier bits (Option is Alt, Command is Super). This is the
// form we store; the platform layers translate it to their own keys.

#include <cstdint>
#include <string>

#include "base/json.h"

inline constexpr std::uint32_t kCmdKey = 0x0100;
inline constexpr std::uint32_t kShiftKey = 0x0200;
inline constexpr std::uint32_t kOptionKey = 0x0800;
inline constexpr std::uint32_t kControlKey = 0x1000;

struct HotkeySpec {
  std::uint32_t keyCode = 0;
  std::uint32_t carbonModifiers = 0;

  bool operator==(const HotkeySpec&) const = default;

  // e.g. "Control+Alt+R": modifiers in the order Control, Alt, Shift, Super,
  // then the key name, joined with "+".
  std::string label() const;
  // {"keyCode", "modifiers", "label"} for the web interface.
  Json dictionary() const;
  // A key's name: a fixed name, the character the current layout prints, or "Key <code>".
  static std::string keyName(std::uint32_t keyCode);
};
