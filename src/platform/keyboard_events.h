#pragma once
// Synthesised keyboard input that reaches the application in front, and the
// global modifier state. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/modifiers.h"

namespace platform {

class KeyboardEvents {
 public:
  virtual ~KeyboardEvents() = default;
  // The modifier keys held right now, as the flag bits above.
  virtual std::uint64_t modifierFlags() = 0;
  // Presses and releases one key (stored shortcut key code) with the modifiers
  // in `flags` held; false when the event could not be made.
  virtual bool postKey(std::uint16_t keyCode, std::uint64_t flags) = 0;
  // Types `units` (UTF-16, never a split surrogate pair) as Unicode key
  // events, as far as it can without waiting, and returns how many units it
  // took; a character that cannot be typed at all is taken and skipped.
  // Fewer than all means the application must first read earlier presses:
  // call again with the rest a moment later (typing never waits for it here).
  virtual std::size_t postUnicode(const std::u16string& units) = 0;
  // Typing of one text is over: undo any temporary keyboard changes.
  virtual void finishTyping() = 0;

  static KeyboardEvents& shared();
  static void setShared(std::shared_ptr<KeyboardEvents> events);
};

}  // namespace platform
