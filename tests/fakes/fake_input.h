#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_monitors.h"
#include "platform/global_hotkeys.h"
#include "platform/hotkey_matcher.h"

// A hot-key service whose refusals the test chooses; `press`/`release`
// stand in for the desktop reporting a shortcut, `pressKey`/`releaseKey` for
// it seeing keys and crediting them as the real services do.
class FakeHotkeyService final : public platform::GlobalHotkeyService {
 public:
  int registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
    ++registrations;
    for (const auto& [taken, status] : takenBySomeoneElse) {
      if (taken == std::make_pair(keyCode, modifiers)) return status;
    }
    registered[id] = {keyCode, modifiers};
    matcher.add(id, keyCode, modifiers);
    return 0;
  }
  void unregisterHotkey(std::uint32_t id) override {
    registered.erase(id);
    matcher.remove(id);
  }
  void releaseKeyboard() override { ++keyboardReleases; }
  std::string boundTrigger(std::uint32_t id) const override {
    auto it = bound.find(id);
    return it == bound.end() ? std::string() : it->second;
  }
  bool desktopBindsShortcuts() const override { return desktopBinds; }
  void press(std::uint32_t id) { onEvent(id, true); }
  void release(std::uint32_t id) { onEvent(id, false); }
  void pressKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    if (auto id = matcher.press(keyCode, modifiers)) onEvent(*id, true);
  }
  void releaseKey(std::uint32_t keyCode) {
    if (auto id = matcher.release(keyCode)) onEvent(*id, false);
  }

  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> registered;
  std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, int>> takenBySomeoneElse;
  bool desktopBinds = false;                   // a desktop like the portal's
  std::map<std::uint32_t, std::string> bound;  // what it gave each id
  int registrations = 0;
  int keyboardReleases = 0;
  platform::HotkeyMatcher matcher;
};

// Monitors that the test feeds with events by hand.
class FakeEventMonitors final : public platform::EventMonitors {
 public:
  Handle addGlobalMonitor(std::uint64_t mask, Handler handler) override { return add(true, mask, std::move(handler)); }
  Handle addLocalMonitor(std::uint64_t mask, Handler handler) override { return add(false, mask, std::move(handler)); }
  void removeMonitor(Handle handle) override { monitors.erase(handle); }

  // Sends an event to every global monitor that wants it.
  void send(std::uint64_t type, std::uint32_t flags = 0) {
    auto copy = monitors;
    for (auto& [handle, monitor] : copy) {
      if (monitor.global && (monitor.mask & type)) monitor.handler({type, flags});
    }
  }

  struct Monitor {
    bool global;
    std::uint64_t mask;
    Handler handler;
  };
  std::map<Handle, Monitor> monitors;

 private:
  Handle add(bool global, std::uint64_t mask, Handler handler) {
    monitors[++next_] = Monitor{global, mask, std::move(handler)};
    return next_;
  }
  Handle next_ = 0;
};
