#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/keyboard_events.h"

class FakeKeyboardEvents final : public platform::KeyboardEvents {
 public:
  struct Key {
    std::uint16_t keyCode;
    std::uint64_t flags;
    double time;  // virtual time of the press
  };
  std::uint64_t modifierFlags() override { return heldFlags; }
  bool postKey(std::uint16_t keyCode, std::uint64_t flags) override {
    keys.push_back({keyCode, flags, base::Clock::shared().now()});
    if (onKey) onKey(keyCode, flags);
    return true;
  }
  bool postUnicode(const std::u16string& units) override {
    typed.push_back(units);
    return true;
  }
  void finishTyping() override { ++finished; }

  std::uint64_t heldFlags = 0;
  std::vector<Key> keys;
  std::vector<std::u16string> typed;
  int finished = 0;
  // Lets a test play the application that receives the key (e.g. copying on Ctrl+C).
  std::function<void(std::uint16_t, std::uint64_t)> onKey;
};
