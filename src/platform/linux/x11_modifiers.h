#pragma once
// The app's modifiers (platform/modifiers.h) in X11 terms: modifier masks and
// modifier keys.
//
// The command flag is not one X modifier. Read from the keyboard it is Super
// (Mod4, where desktops put Super; Hyper counts too), so Super+R can be a
// shortcut. In a chord we send it is Ctrl, so Command+V pastes with Ctrl+V
// in every window, and a menu's Command+S is Ctrl+S. Reading and sending are
// therefore not inverses.

#include <X11/X.h>
#include <X11/keysym.h>

#include <cstdint>

#include "platform/modifiers.h"

namespace linux_platform {

// The masks a chord or a shortcut is made of; the lock keys and the third
// level are not among them.
inline constexpr unsigned kXChordMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The flags of the modifiers in an X event's or the pointer's state.
constexpr std::uint32_t flagsFromXMask(unsigned mask) {
  std::uint32_t flags = 0;
  if (mask & ShiftMask) flags |= platform::kShiftFlag;
  if (mask & ControlMask) flags |= platform::kControlFlag;
  if (mask & Mod1Mask) flags |= platform::kAltFlag;
  if (mask & Mod4Mask) flags |= platform::kCommandFlag;
  return flags;
}

// The masks of a chord with `flags` as we send it or as a menu shows it.
constexpr unsigned xMaskForChord(std::uint64_t flags) {
  unsigned mask = 0;
  if (flags & (platform::kCommandFlag | platform::kControlFlag)) mask |= ControlMask;
  if (flags & platform::kAltFlag) mask |= Mod1Mask;
  if (flags & platform::kShiftFlag) mask |= ShiftMask;
  return mask;
}

// The masks a stored shortcut's modifiers (kShortcut*) are grabbed and matched with.
constexpr unsigned xMaskForShortcut(std::uint32_t shortcutModifiers) {
  unsigned mask = 0;
  if (shortcutModifiers & kShortcutSuper) mask |= Mod4Mask;
  if (shortcutModifiers & kShortcutShift) mask |= ShiftMask;
  if (shortcutModifiers & kShortcutAlt) mask |= Mod1Mask;
  if (shortcutModifiers & kShortcutControl) mask |= ControlMask;
  return mask;
}

// The flag a modifier key sets while it is down, by its keysym; 0 for other
// keys. AltGr (the third level) counts as Alt.
constexpr std::uint32_t flagOfModifierKey(KeySym sym) {
  switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R:
      return platform::kShiftFlag;
    case XK_Control_L:
    case XK_Control_R:
      return platform::kControlFlag;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
      return platform::kAltFlag;
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
      return platform::kCommandFlag;
    default:
      return 0;
  }
}

}  // namespace linux_platform
