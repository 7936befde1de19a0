#pragma once
#include <algorithm>
#include <cstddef>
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
  // Takes what `takes` allows, one entry per call (an application still
  // reading earlier presses), then everything.
  std::size_t postUnicode(const std::u16string& units) override {
    std::size_t taken = units.size();
    if (!takes.empty()) {
      taken = std::min(taken, takes.front());
      takes.erase(takes.begin());
    }
    typed.push_back(units.substr(0, taken));
    return taken;
  }
  void finishTyping() override { ++finished; }

  std::uint64_t heldFlags = 0;
  std::vector<Key> keys;
  std::vector<std::u16string> typed;  // what each call typed
  std::vector<std::size_t> takes;
  int finished = 0;
  // Lets a test play the application that receives the key (e.g. copying on Ctrl+C).
  std::function<void(std::uint16_t, std::uint64_t)> onKey;
};
