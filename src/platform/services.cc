// Fallbacks used until the app installs the real services: each one behaves
// like a desktop that offers nothing (no secret store, no layout, no settings).

#include "platform/credential_store.h"
#include "platform/event_monitors.h"
#include "platform/global_hotkeys.h"
#include "platform/keyboard_layout.h"
#include "platform/shared_slot.h"
#include "platform/system_services.h"

namespace platform {
namespace {

struct NoCredentialStore final : CredentialStore {
  static QLTranscribeError unavailable() { return {"No secure credential store is available."}; }
  Result<std::optional<std::string>> read(const std::string&) override { return unavailable(); }
  Result<void> write(const std::string&, const std::string&) override { return unavailable(); }
  Result<void> remove(const std::string&) override { return unavailable(); }
};

struct NoKeyboardLayout final : KeyboardLayout {
  std::optional<std::string> character(std::uint32_t) override { return std::nullopt; }
};

struct NoLoginItem final : LoginItem {
  bool isEnabled() override { return false; }
  Result<void> enable() override { return Result<void>::failure("Open at login is not supported here."); }
  Result<void> disable() override { return {}; }
};

struct NoAccessibility final : Accessibility {
  bool isTrusted() override { return false; }
  bool requestTrust() override { return false; }
};

struct NoSystemSettings final : SystemSettings {
  void openPrivacyPane(const std::string&) override {}
  bool openURL(const std::string&) override { return false; }
};

// A desktop without a hot-key service refuses every registration.
struct NoGlobalHotkeys final : GlobalHotkeyService {
  int registerHotkey(std::uint32_t, std::uint32_t, std::uint32_t) override { return -1; }
  void unregisterHotkey(std::uint32_t) override {}
};

struct NoEventMonitors final : EventMonitors {
  Handle addGlobalMonitor(std::uint64_t, Handler) override { return 0; }
  Handle addLocalMonitor(std::uint64_t, Handler) override { return 0; }
  void removeMonitor(Handle) override {}
};

SharedSlot<CredentialStore, NoCredentialStore> credentialStore;
SharedSlot<GlobalHotkeyService, NoGlobalHotkeys> globalHotkeys;
SharedSlot<EventMonitors, NoEventMonitors> eventMonitors;
SharedSlot<KeyboardLayout, NoKeyboardLayout> keyboardLayout;
SharedSlot<LoginItem, NoLoginItem> loginItem;
SharedSlot<Accessibility, NoAccessibility> accessibility;
SharedSlot<SystemSettings, NoSystemSettings> systemSettings;

}  // namespace

CredentialStore& CredentialStore::shared() { return credentialStore.get(); }
void CredentialStore::setShared(std::shared_ptr<CredentialStore> s) { credentialStore.set(std::move(s)); }
GlobalHotkeyService& GlobalHotkeyService::shared() { return globalHotkeys.get(); }
void GlobalHotkeyService::setShared(std::shared_ptr<GlobalHotkeyService> s) { globalHotkeys.set(std::move(s)); }
EventMonitors& EventMonitors::shared() { return eventMonitors.get(); }
void EventMonitors::setShared(std::shared_ptr<EventMonitors> s) { eventMonitors.set(std::move(s)); }
KeyboardLayout& KeyboardLayout::shared() { return keyboardLayout.get(); }
void KeyboardLayout::setShared(std::shared_ptr<KeyboardLayout> s) { keyboardLayout.set(std::move(s)); }
LoginItem& LoginItem::shared() { return loginItem.get(); }
void LoginItem::setShared(std::shared_ptr<LoginItem> s) { loginItem.set(std::move(s)); }
Accessibility& Accessibility::shared() { return accessibility.get(); }
void Accessibility::setShared(std::shared_ptr<Accessibility> s) { accessibility.set(std::move(s)); }
SystemSettings& SystemSettings::shared() { return systemSettings.get(); }
void SystemSettings::setShared(std::shared_ptr<SystemSettings> s) { systemSettings.set(std::move(s)); }

}  // namespace platform
