#include "triggers/shortcut.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "platform/keyboard_layout.h"

namespace {

constexpr std::array<std::pair<std::uint32_t, const char*>, 15> kFixedNames{{
    {49, "Space"}, {36, "Return"}, {48, "Tab"}, {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"},
    {97, "F6"}, {98, "F7"}, {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
}};

}  // namespace

std::string Shortcut::keyName(std::uint32_t keyCode) {
  for (const auto& [code, name] : kFixedNames) {
    if (code == keyCode) return name;
  }
  // Virtual key codes are all below 128; anything wider has no layout name.
  if (keyCode <= 0xFFFF) {
    if (auto character = platform::KeyboardLayout::shared().character(keyCode); character && !character->empty()) {
      return text::uppercased(*character);
    }
  }
  return "Key " + std::to_string(keyCode);
}

std::string Shortcut::label() const {
  std::string out;
  for (auto [bit, name] : {std::pair{kShortcutControl, "Control"}, std::pair{kShortcutAlt, "Alt"},
                           std::pair{kShortcutShift, "Shift"}, std::pair{kShortcutSuper, "Super"}}) {
    if (modifiers & bit) out += std::string(name) + "+";
  }
  return out + keyName(keyCode);
}

Json Shortcut::dictionary() const {
  return Json{{"keyCode", keyCode}, {"modifiers", modifiers}, {"label", label()}};
}
