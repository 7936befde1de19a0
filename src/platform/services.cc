// Fallbacks used until the app installs the real services: each one behaves
// like a desktop that offers nothing (no secret store, no layout, no settings).

#include "base/dispatch.h"
#include "base/preferences.h"
#include "platform/audio_file_reader.h"
#include "platform/credential_store.h"
#include "platform/event_monitors.h"
#include "platform/focused_text.h"
#include "platform/folders.h"
#include "platform/global_hotkeys.h"
#include "platform/keyboard_events.h"
#include "platform/keyboard_layout.h"
#include "platform/pasteboard.h"
#include "platform/primary_selection.h"
#include "platform/shared_slot.h"
#include "platform/speech_synthesizer.h"
#include "platform/system_services.h"
#include "platform/user_notifications.h"
#include "platform/workspace.h"

namespace platform {
namespace {

// Each call fails with the same error instead of reporting an empty store. readSecret depends on
// the difference: a failed read tells it not to try moving a secret here.
struct NoCredentialStore final : CredentialStore {
  static QLTranscribeError unavailable() { return {"No secure credential store is available."}; }
  Result<std::optional<std::string>> read(const std::string&) override { return unavailable(); }
  Result<void> write(const std::string&, const std::string&) override { return unavailable(); }
  Result<void> remove(const std::string&) override { return unavailable(); }
};

struct NoKeyboardLayout final : KeyboardLayout {
  std::optional<std::string> character(std::uint32_t) override { return std::nullopt; }
};

// Enabling fails with a message that can be shown, while disabling succeeds because the item is
// already off.
struct NoLoginItem final : LoginItem {
  bool isEnabled() override { return false; }
  Result<void> enable() override { return Result<void>::failure("Open at login is not supported here."); }
  Result<void> disable() override { return {}; }
};

struct NoAccessibility final : Accessibility {
  bool isTrusted() override { return false; }
  bool requestPermission() override { return false; }
};

// Opening a URL reports false, so a caller can tell that nothing happened; opening a privacy pane
// has no result and is silently skipped.
struct NoSystemSettings final : SystemSettings {
  void openPrivacyPane(const std::string&) override {}
  bool openURL(const std::string&) override { return false; }
};

// A desktop without a hot-key service refuses every registration.
struct NoGlobalHotkeys final : GlobalHotkeyService {
  // The negative result stands for the refusal; no registration is kept, so unregistering has
  // nothing to undo.
  int registerHotkey(std::uint32_t, std::uint32_t, std::uint32_t) override { return -1; }
  void unregisterHotkey(std::uint32_t) override {}
  void releaseKeyboard() override {}
};

// Handlers are dropped at once and are never called. Both add methods return the handle 0, and
// removeMonitor accepts it, so callers can pair add and remove as usual.
struct NoEventMonitors final : EventMonitors {
  Handle addGlobalMonitor(std::uint64_t, Handler) override { return 0; }
  Handle addLocalMonitor(std::uint64_t, Handler) override { return 0; }
  void removeMonitor(Handle) override {}
};

// A pasteboard that only this process sees.
struct ProcessPasteboard final : Pasteboard {
  void readItems(std::function<void(std::vector<PasteboardItem>)> done) override {
    // The items are copied into the task when the read is requested, so a clear or write made
    // before the task runs does not alter what this read delivers. Queueing also keeps the promise
    // that done does not run inside the call.
    dispatch::main().async([done = std::move(done), items = items_] { done(items); });
  }
  void clearContents() override {
    items_.clear();
    ++changes_;
  }
  void setString(const std::string& text, TextLifetime) override {
    // The nested braces make one item holding one entry. The type string has to stay identical to
    // the one readString looks for, or text set here could not be read back. The lifetime is
    // ignored, as no clipboard manager sees this pasteboard.
    items_ = {{{"text/plain;charset=utf-8", text}}};
    ++changes_;
  }
  void writeItems(const std::vector<PasteboardItem>& items) override {
    items_ = items;
    ++changes_;
  }
  void readString(std::function<void(std::optional<std::string>)> done) override {
    // The first matching entry wins, in item order: with the texts "a" and "b" in two items, the
    // result is "a", because the test on text blocks later matches. With no match, done receives
    // an empty optional.
    std::optional<std::string> text;
    for (const auto& item : items_)
      for (const auto& entry : item)
        if (!text && entry.type == "text/plain;charset=utf-8") text = entry.data;
    dispatch::main().async([done = std::move(done), text = std::move(text)] { done(text); });
  }
  std::int64_t changeCount() override { return changes_; }
  std::vector<PasteboardItem> items_;
  // Goes up by one for each clear or write, even when the contents end up the same: setting "x"
  // twice from the start gives 2. Reads leave it alone.
  std::int64_t changes_ = 0;
};

struct NoKeyboardEvents final : KeyboardEvents {
  std::uint64_t modifierFlags() override { return 0; }
  bool postKey(std::uint16_t, std::uint64_t) override { return false; }
  // Reports the full length, 5 for five UTF-16 units, although nothing is typed; postKey, by
  // contrast, reports false.
  std::size_t postUnicode(const std::u16string& units) override { return units.size(); }
  void finishTyping() override {}
};

struct NoWorkspace final : Workspace {
  std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
  // No window is activated, but done is still queued, so a caller that continues from it is not
  // left hanging.
  void activate(const RunningApplication&, std::function<void()> done) override {
    dispatch::main().async(std::move(done));
  }
  bool isCurrentProcess(const RunningApplication&) override { return false; }
  bool runsTerminal(const RunningApplication&) override { return false; }
};

struct NoFocusedText final : FocusedText {
  FocusedTextAnswer selection(int, double) override { return {}; }
};

// Answers inside the call, which the interface allows here, unlike the pasteboard's reads.
struct NoPrimarySelection final : PrimarySelection {
  void read(const RunningApplication&, double, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
};

struct NoSpeechSynthesizer final : SpeechSynthesizer {
  void stopSpeaking() override {}
  void speak(const std::string&) override {}
};

struct NoAudioFileReader final : AudioFileReader {
  AudioFileResult read(const std::string&) override { return AudioFileFailure{}; }
};

// Without a notification service the permission answer still comes, so
// nothing waits for it forever.
struct NoUserNotifications final : UserNotifications {
  // Runs the callback before returning. Notify::post copes with this because its callback only
  // queues the next step; the notifications it then sends are dropped by add.
  void requestAuthorization(std::function<void()> answered) override { answered(); }
  void add(const std::string&, const std::string&, const std::string&) override {}
};

struct NoFolders final : Folders {
  // The null result means that no watch exists, and the callback is discarded without ever
  // running.
  std::unique_ptr<FolderWatch> watch(const std::string&, std::function<void()>) override { return nullptr; }
  std::vector<std::string> list(const std::string&) override { return {}; }
  FileDates dates(const std::string&) override { return {}; }
};

// Each slot creates its fallback on the first get, not at startup. Setting a slot to null is
// allowed: the next get makes a new fallback.
SharedSlot<CredentialStore, NoCredentialStore> credentialStore;
SharedSlot<Folders, NoFolders> folders;
SharedSlot<AudioFileReader, NoAudioFileReader> audioFileReader;
SharedSlot<UserNotifications, NoUserNotifications> userNotifications;
// This fallback has contents of its own, so a newly made one starts empty with a change count of
// 0.
SharedSlot<Pasteboard, ProcessPasteboard> pasteboard;
SharedSlot<KeyboardEvents, NoKeyboardEvents> keyboardEvents;
SharedSlot<Workspace, NoWorkspace> workspace;
SharedSlot<FocusedText, NoFocusedText> focusedText;
SharedSlot<PrimarySelection, NoPrimarySelection> primarySelection;
SharedSlot<SpeechSynthesizer, NoSpeechSynthesizer> speechSynthesizer;
SharedSlot<GlobalHotkeyService, NoGlobalHotkeys> globalHotkeys;
SharedSlot<EventMonitors, NoEventMonitors> eventMonitors;
SharedSlot<KeyboardLayout, NoKeyboardLayout> keyboardLayout;
SharedSlot<LoginItem, NoLoginItem> loginItem;
SharedSlot<Accessibility, NoAccessibility> accessibility;
SharedSlot<SystemSettings, NoSystemSettings> systemSettings;

}  // namespace

// The slot's lock covers only the lookup, not the use of the service. The reference is good while
// something still owns the instance, so fetch it again after setShared rather than keeping it.
CredentialStore& CredentialStore::shared() { return credentialStore.get(); }

// Looks in the credential store first and then in the preferences under the same account name. A
// secret found only in the preferences is moved to the store on the way, so later reads find it
// there.
std::optional<std::string> readSecret(const std::string& account) {
  auto& store = CredentialStore::shared();
  auto stored = store.read(account);
  // Three things must hold: the read succeeded, a value exists and it is not empty. An empty
  // stored secret counts as missing and lets the preferences be tried.
  if (stored && stored.value() && !stored.value()->empty()) return *stored.value();
  auto& prefs = Preferences::shared();
  auto legacy = prefs.string(account);
  if (!legacy || legacy->empty()) return std::nullopt;
  // The order protects the secret: the preferences entry goes only after the store has accepted
  // the value. If the read or the write failed, the entry stays and the next call tries again.
  // With NoCredentialStore the secret is therefore returned from the preferences each time and
  // stays there.
  if (stored && store.write(account, *legacy)) prefs.remove(account);
  return legacy;
}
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
AudioFileReader& AudioFileReader::shared() { return audioFileReader.get(); }
void AudioFileReader::setShared(std::shared_ptr<AudioFileReader> s) { audioFileReader.set(std::move(s)); }
Folders& Folders::shared() { return folders.get(); }
void Folders::setShared(std::shared_ptr<Folders> s) { folders.set(std::move(s)); }
// Notify fetches the service for each notification it sends, so a replacement takes effect from
// the next one.
UserNotifications& UserNotifications::shared() { return userNotifications.get(); }
void UserNotifications::setShared(std::shared_ptr<UserNotifications> s) { userNotifications.set(std::move(s)); }

// The change count belongs to the instance, so a count taken before setShared says nothing about
// the pasteboard installed by it.
Pasteboard& Pasteboard::shared() { return pasteboard.get(); }
void Pasteboard::setShared(std::shared_ptr<Pasteboard> s) { pasteboard.set(std::move(s)); }
KeyboardEvents& KeyboardEvents::shared() { return keyboardEvents.get(); }
void KeyboardEvents::setShared(std::shared_ptr<KeyboardEvents> s) { keyboardEvents.set(std::move(s)); }
Workspace& Workspace::shared() { return workspace.get(); }
void Workspace::setShared(std::shared_ptr<Workspace> s) { workspace.set(std::move(s)); }
FocusedText& FocusedText::shared() { return focusedText.get(); }
void FocusedText::setShared(std::shared_ptr<FocusedText> s) { focusedText.set(std::move(s)); }
PrimarySelection& PrimarySelection::shared() { return primarySelection.get(); }
void PrimarySelection::setShared(std::shared_ptr<PrimarySelection> s) { primarySelection.set(std::move(s)); }
SpeechSynthesizer& SpeechSynthesizer::shared() { return speechSynthesizer.get(); }
void SpeechSynthesizer::setShared(std::shared_ptr<SpeechSynthesizer> s) { speechSynthesizer.set(std::move(s)); }

}  // namespace platform
