#pragma once
// Which X key a stored key code means on the layout in use. Shortcuts and the
// chords we synthesise name keys by stored shortcut key code; on Linux a code
// stands for the keysym its key has on the US layout (15 is r, 9 is v, 49 is
// space, 114 is Insert), so Control+V is the key that types v under Dvorak,
// AZERTY or German too. Keypad, modifier and the ISO extra key are named by
// position only. Any thread, with a display connection of its own.

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace linux_platform {

// The keysym the key of `storedKeyCode` types on the US layout; NoSymbol for keys
// named by position only, and for codes we do not know.
KeySym usKeysymForStoredKey(std::uint32_t storedKeyCode);

struct LayoutKey {
  KeyCode keycode = 0;
  int group = 0;             // the XKB group in which the key types `keysym`
  bool otherGroup = false;   // not the current group: lock `group` while pressing the key
  KeySym keysym = NoSymbol;  // what the key types there (without modifiers when found by position)
};

// The key of the active layout for `storedKeyCode`: a key that types its US
// keysym in the current group (first level, else the Shift level), else a key
// that types it in another group of the layout (e.g. Latin in "ru,us"), else
// the key at the same position. None for codes X has no key for.
std::optional<LayoutKey> layoutKeyForStoredKey(Display* display, std::uint32_t storedKeyCode);

struct CharacterKey {
  KeyCode keycode = 0;
  bool shifted = false;
};

// The key of `group` that types `c` on its first level, else with Shift.
// Only printable ASCII is typed through the layout's keys: every other
// character goes another way (spare keycodes on X11, the clipboard where
// the keymap cannot be changed).
std::optional<CharacterKey> layoutKeyForCharacter(Display* display, char32_t c, int group);

}  // namespace linux_platform
