/*
 * Connects the desktop's hot-key service to the callbacks assigned on the shared object. apply()
 * installs the event handler, registers the stored shortcuts and fills bindings_; events then
 * arrive in deliver(), which looks up the id and drops repeats. refs_ holds the ids registered
 * with the service and down_ the ids now held, so the two change at different times. After
 * suspend(), apply() has to run again to bring the shortcuts back.
 */
#include "triggers/hotkeys.h"

#include <cstdio>

#include "base/dispatch.h"
#include "base/main_thread.h"
#include "platform/global_hotkeys.h"
#include "triggers/desktop_settings.h"

Hotkeys& Hotkeys::shared() {
  // Allocated once and never freed, so no destructor runs at exit while the service may still hold
  // the handler. The shared_ptr is what makes weak_from_this() work.
  static auto* instance = new std::shared_ptr<Hotkeys>(std::make_shared<Hotkeys>());
  return **instance;
}

// Keeps a pointer to the member, not a copy of its function, so a callback assigned after apply()
// is still found. An unset one does nothing.
std::function<void()> Hotkeys::callbackCaller(std::function<void()> Hotkeys::*callback) {
  return [weak = weak_from_this(), callback] {
    auto self = weak.lock();
    if (self && self.get()->*callback) (self.get()->*callback)();
  };
}

std::vector<std::string> Hotkeys::apply() {
  auto& service = platform::GlobalHotkeyService::shared();
  if (!service.onEvent) {
    // Installed once per service. Events are handed on to the main queue so callbacks never run inside the
    // desktop's own event dispatch.
    service.onEvent = dispatch::onMainWhileAlive(
        weak_from_this(), [](Hotkeys& hotkeys, std::uint32_t id, bool pressed) { hotkeys.deliver(id, pressed); });
  }
  std::vector<std::string> refused;
  Shortcut record = DesktopSettings::recordHotkey();
  if (!set(kRecordId, record, callbackCaller(&Hotkeys::recordDown), callbackCaller(&Hotkeys::recordUp))) {
    refused.push_back(record.label());
  }
  Shortcut editorSpec = DesktopSettings::editorHotkey();
  if (!set(kEditorId, editorSpec, callbackCaller(&Hotkeys::editor), nullptr)) refused.push_back(editorSpec.label());
  // Nothing to register: only a desktop that binds shortcuts itself sends these.
  bindings_[platform::kToggleDictationHotkeyId] = Binding{callbackCaller(&Hotkeys::toggle), nullptr};
  bindings_[platform::kLiveModeHotkeyId] = Binding{callbackCaller(&Hotkeys::live), nullptr};
  return refused;
}

bool Hotkeys::set(std::uint32_t id, const Shortcut& spec, std::function<void()> pressed,
                  std::function<void()> released) {
  DCHECK_ON_MAIN_THREAD();
  auto& service = platform::GlobalHotkeyService::shared();
  // The old registration must go before the same id is registered again; an id not in refs_ has
  // none to drop.
  if (refs_.erase(id)) service.unregisterHotkey(id);
  int status = service.registerHotkey(id, spec.keyCode, spec.modifiers);
  if (status != 0) {
    std::fprintf(stderr, "Quillet: hotkey %s not registered (status %d)\n", spec.label().c_str(), status);
    return false;
  }
  refs_.insert(id);
  bindings_[id] = Binding{std::move(pressed), std::move(released)};
  return true;
}

void Hotkeys::suspend() {
  DCHECK_ON_MAIN_THREAD();
  auto& service = platform::GlobalHotkeyService::shared();
  for (auto id : refs_) service.unregisterHotkey(id);
  refs_.clear();
  // Forgetting the held keys makes anyHeld() false at once, and a release that arrives later is
  // ignored by deliver().
  down_.clear();
  // These two have no registration to drop, so removing their bindings is what silences them.
  bindings_.erase(platform::kToggleDictationHotkeyId);
  bindings_.erase(platform::kLiveModeHotkeyId);
}

void Hotkeys::releaseKeyboard() { platform::GlobalHotkeyService::shared().releaseKeyboard(); }

void Hotkeys::deliver(std::uint32_t id, bool pressed) {
  DCHECK_ON_MAIN_THREAD();
  auto binding = bindings_.find(id);
  if (binding == bindings_.end()) return;
  if (pressed) {
    // down_ is updated before the callback, so anyHeld() is already true inside it. Press, press,
    // release gives one pressed and one released call.
    if (!down_.insert(id).second) return;  // still held: a repeat
    // Called without a check, so each binding needs a pressed function; only released may be
    // empty.
    binding->second.pressed();
  } else {
    if (!down_.erase(id)) return;  // no press of it is down
    if (binding->second.released) binding->second.released();
  }
}
