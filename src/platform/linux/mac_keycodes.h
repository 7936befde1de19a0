#pragma once
// Shortcuts are stored with macOS virtual key codes (layout independent key
// positions). X11 numbers the same physical keys by evdev code + 8.

#include <cstdint>
#include <optional>

namespace linux_platform {

// The X keycode of the key at the position of `macKeyCode`, none for keys X has no equivalent of.
std::optional<unsigned> xKeycodeForMacKey(std::uint32_t macKeyCode);
// The reverse: the macOS virtual key code of an X keycode.
std::optional<std::uint32_t> macKeyForXKeycode(unsigned xKeycode);

}  // namespace linux_platform
