#pragma once
#include <map>

#include "platform/keyboard_layout.h"

// A layout with only the characters a test puts into it.
class FakeKeyboardLayout final : public platform::KeyboardLayout {
 public:
  std::optional<std::string> character(std::uint32_t storedKeyCode) override {
    auto it = characters.find(storedKeyCode);
    if (it == characters.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::uint32_t, std::string> characters;
};
