#pragma once
// Which registered shortcut a key event belongs to, for hot-key services
// that see keys rather than registrations. A press belongs to the shortcut
// with its key and exactly its modifiers; the release of that key belongs to
// the same shortcut whatever modifiers are held by then, so two shortcuts on
// one key (Control+Alt+D, Control+Shift+D) each get their own releases.
// Keys and modifiers are the service's own numbers. Not thread safe.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace platform {

class HotkeyMatcher {
 public:
  // Registers `id` for `key` with `modifiers`, replacing its registration;
  // a press of it that is down stays down.
  void add(std::uint32_t id, std::uint32_t key, std::uint32_t modifiers);
  // Drops `id`. A press of it that is down still gets its release, so a
  // shortcut registered again while held is not left down.
  void remove(std::uint32_t id);

  // The shortcut a press of `key` with `modifiers` belongs to, now down
  // until its key is released; none when no shortcut matches.
  std::optional<std::uint32_t> press(std::uint32_t key, std::uint32_t modifiers);
  // The shortcut whose press of `key` this release ends; none when no
  // shortcut's press of the key is down.
  std::optional<std::uint32_t> release(std::uint32_t key);

  // The keys of the shortcuts that are down.
  std::vector<std::uint32_t> heldKeys() const;

 private:
  struct Combination {
    std::uint32_t key;
    std::uint32_t modifiers;
  };
  std::map<std::uint32_t, Combination> registered_;  // by id
  std::map<std::uint32_t, std::uint32_t> down_;      // key -> id
};

}  // namespace platform
