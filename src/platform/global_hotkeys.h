#pragma once
// The desktop's system-wide hot-key service. Registration is keyed by our own
// id; presses and releases of a registered key combination are reported on
// the main thread. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Shortcuts with no stored key, offered where the desktop lets the user bind
// them (the portal on Wayland, where taps of Control cannot be seen).
inline constexpr std::uint32_t kToggleDictationHotkeyId = 3;
inline constexpr std::uint32_t kLiveModeHotkeyId = 4;

class GlobalHotkeyService {
 public:
  virtual ~GlobalHotkeyService() = default;
  // Grabs the key (a stored shortcut key code; X11 takes the key that types
  // its US character on the active layout, again after every layout change)
  // with the shortcut modifier bits (kShortcut*) for `id`. 0 on success, otherwise the platform's status (e.g. 10,
  // BadAccess, when another client holds the combination).
  virtual int registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) = 0;
  virtual void unregisterHotkey(std::uint32_t id) = 0;
  // While a shortcut is held its key grab sends every key event to us, our
  // own synthesised ones included. This ends that grab so synthesised keys
  // (a copy chord) reach the focused window; the held shortcut's release is
  // still reported, once. Returns once the grab has ended, so keys posted
  // next are not caught by it. Nothing happens when no shortcut is held.
  virtual void releaseKeyboard() = 0;
  // The key combination the desktop gave `id`, in its own words, where the
  // desktop rather than the app decides (the portal on Wayland); empty
  // otherwise or while nothing is bound.
  virtual std::string boundTrigger(std::uint32_t) const { return {}; }
  // Whether the desktop, not the app, decides the keys (and so also offers
  // the toggle and live shortcuts for the user to bind).
  virtual bool desktopBindsShortcuts() const { return false; }

  // Set by the owner; called on the main thread for every press (true) and
  // release (false) of a registered hot key. A release is reported for the
  // shortcut whose press it ends, even when another shortcut shares the key.
  std::function<void(std::uint32_t id, bool pressed)> onEvent;
  // Set by the owner; called on the main thread when what boundTrigger says
  // changes (the desktop bound the shortcuts, or the user rebound one there).
  std::function<void()> onBoundTriggersChanged;

  static GlobalHotkeyService& shared();
  static void setShared(std::shared_ptr<GlobalHotkeyService> service);
};

}  // namespace platform
