#pragma once
// One keyboard shortcut as the preferences store it: a key code in the stored
// numbering (15 is R, 14 is E, 49 is Space: the key that types that character
// on a US layout, found on the layout in use) and the kShortcut* modifier
// bits. The platform layers translate it to their own keys.

#include <cstdint>
#include <string>

#include "base/json.h"
#include "platform/modifiers.h"

struct Shortcut {
  std::uint32_t keyCode = 0;
  std::uint32_t modifiers = 0;

  bool operator==(const Shortcut&) const = default;

  // e.g. "Control+Alt+R": modifiers in the order Control, Alt, Shift, Super,
  // then the key name, joined with "+".
  std::string label() const;
  // {"keyCode", "modifiers", "label"} for the web interface.
  Json dictionary() const;
  // A key's name: a fixed name, the character the current layout prints, or "Key <code>".
  static std::string keyName(std::uint32_t keyCode);
};

// A trigger as a desktop describes it ("Press <Control><Alt>r" on GNOME,
// "Ctrl+Alt+R" on KDE) in the words of Shortcut::label(): "Control+Alt+R".
std::string desktopTriggerLabel(const std::string& description);
