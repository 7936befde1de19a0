#pragma once
// The desktop's system-wide hot-key service. Registration is keyed by our own
// id; presses and releases of a registered key combination are reported on
// the main thread. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class GlobalHotkeyService {
 public:
  virtual ~GlobalHotkeyService() = default;
  // Grabs the key (macOS virtual key code) with the Carbon modifier bits for
  // `id`. 0 on success, otherwise the platform's status (e.g. 10, BadAccess,
  // when another client holds the combination).
  virtual int registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t carbonModifiers) = 0;
  virtual void unregisterHotkey(std::uint32_t id) = 0;

  // Set by the owner; called on the main thread for every press (true) and
  // release (false) of a registered hot key.
  std::function<void(std::uint32_t id, bool pressed)> onEvent;

  static GlobalHotkeyService& shared();
  static void setShared(std::shared_ptr<GlobalHotkeyService> service);
};

}  // namespace platform
