#pragma once
// The current keyboard layout, for naming keys in shortcut labels.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;
  // What the key with this stored shortcut key code prints without modifiers,
  // none when the layout has no character for it. Main thread.
  virtual std::optional<std::string> character(std::uint32_t storedKeyCode) = 0;

  // The layout in use; one that knows no characters until the app installs the real one.
  static KeyboardLayout& shared();
  static void setShared(std::shared_ptr<KeyboardLayout> layout);
};

}  // namespace platform
