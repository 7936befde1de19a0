#pragma once
// Stored shortcut key codes name physical key positions in a numbering of
// their own (the one in users' preference files, 15 is R on a US keyboard).
// Linux numbers the same physical keys by evdev code, X11 by evdev code + 8.

#include <cstdint>
#include <optional>

namespace linux_platform {

// The evdev code (linux/input-event-codes.h) of the key at the position of
// `storedKeyCode`, as the Wayland portals take it.
std::optional<unsigned> evdevCodeForStoredKey(std::uint32_t storedKeyCode);
// The X keycode of the key at the position of `storedKeyCode`, none for keys X has no equivalent of.
std::optional<unsigned> xKeycodeForStoredKey(std::uint32_t storedKeyCode);
// The reverse: the stored shortcut key code of an X keycode.
std::optional<std::uint32_t> storedKeyForXKeycode(unsigned xKeycode);

}  // namespace linux_platform
