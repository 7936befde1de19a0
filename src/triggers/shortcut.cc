/*
 * Produces the readable form of a shortcut, from stored numbers or from a desktop's own
 * description. label() joins modifier words with keyName(), which prefers the fixed table and then
 * asks the current keyboard layout. desktopTriggerLabel() splits foreign text into parts and
 * renames the modifiers, so both sources read alike on screen.
 */
#include "triggers/shortcut.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/keyboard_layout.h"

namespace {

// Checked before the layout, so these keys keep a readable name whatever character the layout
// gives them.
constexpr std::array<std::pair<std::uint32_t, const char*>, 15> kFixedNames{{
    {49, "Space"},
    {36, "Return"},
    {48, "Tab"},
    {122, "F1"},
    {120, "F2"},
    {99, "F3"},
    {118, "F4"},
    {96, "F5"},
    {97, "F6"},
    {98, "F7"},
    {100, "F8"},
    {101, "F9"},
    {109, "F10"},
    {103, "F11"},
    {111, "F12"},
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
  // The last resort keeps the label from being empty: an unnamed key 200 reads "Key 200".
  return "Key " + std::to_string(keyCode);
}

std::string Shortcut::label() const {
  std::string out;
  // The order of this list sets the order of the words, whatever order the keys were pressed in.
  // Bits outside the list are ignored.
  for (auto [bit, name] : {std::pair{kShortcutControl, "Control"}, std::pair{kShortcutAlt, "Alt"},
                           std::pair{kShortcutShift, "Shift"}, std::pair{kShortcutSuper, "Super"}}) {
    if (modifiers & bit) out += std::string(name) + "+";
  }
  return out + keyName(keyCode);
}

// "Press <Control><Alt>r" loses its first six characters, gives the parts "Control", "Alt" and
// "r", and ends as "Control+Alt+R". An empty description gives an empty label.
std::string desktopTriggerLabel(const std::string& description) {
  std::string rest = description;
  if (rest.rfind("Press ", 0) == 0) rest.erase(0, 6);
  // GTK's accelerator form puts each modifier in angle brackets; KDE's joins names with "+".
  std::vector<std::string> parts;
  while (!rest.empty() && rest.front() == '<') {
    const auto close = rest.find('>');
    // An unclosed bracket stays in the text as part of the key; without this exit the loop would
    // not end.
    if (close == std::string::npos) break;
    parts.push_back(rest.substr(1, close - 1));
    rest.erase(0, close + 1);
  }
  // A plus at the very end is the key itself, not a separator: "Ctrl++" gives "Ctrl" and "+".
  for (std::size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
    parts.push_back(rest.substr(0, plus));
    rest.erase(0, plus + 1);
  }
  if (!rest.empty()) parts.push_back(rest);
  static const std::map<std::string, std::string> kModifierNames{
      {"control", "Control"}, {"ctrl", "Control"}, {"primary", "Control"}, {"alt", "Alt"},
      {"shift", "Shift"},     {"super", "Super"},  {"meta", "Super"}};
  std::string label;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string part = parts[i];
    std::string lower = part;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The last part is the key, so it is not renamed even if it spells a modifier: "Meta+a"
    // becomes "Super+A", but "meta" alone becomes "Meta".
    if (auto name = kModifierNames.find(lower); name != kModifierNames.end() && i + 1 < parts.size()) {
      part = name->second;
    } else if (!part.empty()) {
      // Only the first letter is raised, which leaves the rest of a longer key name as the desktop
      // wrote it.
      part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    }
    label += (label.empty() ? "" : "+") + part;
  }
  return label;
}

Json Shortcut::dictionary() const { return Json{{"keyCode", keyCode}, {"modifiers", modifiers}, {"label", label()}}; }
