/*
 * Works from two maps, the registrations by id and the keys now down with the id each press was
 * given, so a release is answered without consulting the registrations.
 */
#include "platform/hotkey_matcher.h"

namespace platform {

void HotkeyMatcher::add(std::uint32_t id, std::uint32_t key, std::uint32_t modifiers) {
  registered_[id] = {key, modifiers};
}

void HotkeyMatcher::remove(std::uint32_t id) { registered_.erase(id); }

std::optional<std::uint32_t> HotkeyMatcher::press(std::uint32_t key, std::uint32_t modifiers) {
  // Ids are tried in ascending order, so of two with the same combination the lower one gets the
  // press.
  for (const auto& [id, combination] : registered_) {
    if (combination.key == key && combination.modifiers == modifiers) {
      down_[key] = id;
      return id;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> HotkeyMatcher::release(std::uint32_t key) {
  auto it = down_.find(key);
  if (it == down_.end()) return std::nullopt;
  const std::uint32_t id = it->second;
  down_.erase(it);
  return id;
}

std::vector<std::uint32_t> HotkeyMatcher::heldKeys() const {
  std::vector<std::uint32_t> keys;
  for (const auto& [key, id] : down_) keys.push_back(key);
  return keys;
}

}  // namespace platform
