#pragma once
// Synthesised keyboard input that reaches the application in front, and the
// global modifier state. Main thread only.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Modifier flag bits (the event flag values the app uses everywhere).
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;

class KeyboardEvents {
 public:
  virtual ~KeyboardEvents() = default;
  // The modifier keys held right now, as the flag bits above.
  virtual std::uint64_t modifierFlags() = 0;
  // Presses and releases one key (macOS virtual key code) with the modifiers
  // in `flags` held; false when the event could not be made.
  virtual bool postKey(std::uint16_t keyCode, std::uint64_t flags) = 0;
  // Types `units` (UTF-16, never a split surrogate pair) as one burst of
  // Unicode key events; false when it could not be posted.
  virtual bool postUnicode(const std::u16string& units) = 0;
  // Typing of one text is over: undo any temporary keyboard changes.
  virtual void finishTyping() = 0;

  static KeyboardEvents& shared();
  static void setShared(std::shared_ptr<KeyboardEvents> events);
};

}  // namespace platform
