#include "ui/settings_calls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "base/dispatch.h"
#include "base/main_thread.h"
#include "base/notification_center.h"
#include "base/text.h"
#include "platform/open_panel.h"
#include "platform/system_services.h"
#include "triggers/delivery_methods.h"
#include "triggers/desktop_settings.h"

namespace {

// Whether an OBS password is stored comes from the credential store, a round
// trip to the keyring that may take a while: it is read on the secrets queue
// (after `first`, a keyring write, when given) and the page is answered from
// the main thread.
void resolveSnapshot(const CallReply& reply, std::function<void()> first = {}) {
  dispatch::secrets().async([resolve = reply.resolve, first = std::move(first)] {
    if (first) first();
    const bool hasPassword = !DesktopSettings::obsPassword().empty();
    dispatch::main().async([resolve, hasPassword] {
      resolve(DesktopSettings::snapshot(platform::LoginItem::shared().isEnabled(),
                                        platform::Accessibility::shared().isTrusted(), hasPassword));
    });
  });
}

void announce() { NotificationCenter::shared().post(kDesktopSettingsChanged); }

template <class T>
std::optional<T> member(const Json& args, const char* key);

template <>
std::optional<bool> member<bool>(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

template <>
std::optional<std::string> member<std::string>(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A whole number that fits `[low, high]`; fractions, strings and anything out of range are absent.
std::optional<std::int64_t> integer(const Json& args, const char* key, std::int64_t low, std::int64_t high) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  std::int64_t value = 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    value = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
  } else {
    double d = it->get<double>();
    if (!(d >= static_cast<double>(low) && d <= static_cast<double>(high)) || d != std::trunc(d)) return std::nullopt;
    value = static_cast<std::int64_t>(d);
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The paste entries of "setMac": a class -> method-name object that replaces
// the user's entries. Entries with an empty or overlong class or an unknown
// method are left out, and so is a class that differs from a kept one only
// by case (lookups ignore case, so it could never apply); past the limit the
// rest is dropped. `given` counts what was sent, so a list with nothing valid
// in it can be told from an empty one (which clears the entries).
struct DeliveryEntries {
  std::map<std::string, DeliveryMethod> kept;
  std::size_t given = 0;
};

std::optional<DeliveryEntries> deliveryEntries(const Json& args) {
  auto it = args.find("deliveryMethods");
  if (it == args.end() || !it->is_object()) return std::nullopt;
  DeliveryEntries entries;
  std::set<std::string> folded;
  for (const auto& [windowClass, value] : it->items()) {
    ++entries.given;
    if (entries.kept.size() == SettingsCalls::kMaxDeliveryEntries) continue;
    if (windowClass.empty() || windowClass.size() > SettingsCalls::kMaxWindowClassBytes || !value.is_string()) continue;
    auto method = DeliveryMethods::parse(value.get_ref<const std::string&>());
    if (!method || !folded.insert(text::lowercased(windowClass)).second) continue;
    entries.kept[windowClass] = *method;
  }
  return entries;
}

}  // namespace

std::vector<std::string> SettingsCalls::applyHotkeys() {
  suspended_ = false;
  return hotkeys.apply ? hotkeys.apply() : std::vector<std::string>{};
}

void SettingsCalls::shortcutsEnabled(bool enabled) const {
  if (onShortcutsEnabled) onShortcutsEnabled(enabled);
}

void SettingsCalls::getMac(const Json&, const CallReply& reply) { resolveSnapshot(reply); }

void SettingsCalls::setMac(const Json& args, const CallReply& reply) {
  auto delivery = deliveryEntries(args);
  if (delivery && delivery->kept.empty() && delivery->given > 0) {
    // Nothing usable: refuse rather than wipe the user's entries.
    reply.reject("argument", kDeliveryArgumentMessage);
    return;
  }
  if (auto on = member<bool>(args, "controlTaps")) DesktopSettings::setControlTaps(*on);
  if (auto on = member<bool>(args, "obsEnabled")) DesktopSettings::setObsEnabled(*on);
  if (auto port = integer(args, "obsPort", 1, 65535)) DesktopSettings::setObsPort(static_cast<int>(*port));
  auto password = member<std::string>(args, "obsPassword");
  if (auto on = member<bool>(args, "videoWatch")) DesktopSettings::setVideoWatch(*on);
  if (delivery) DeliveryMethods::setUserEntries(delivery->kept);
  announce();
  if (!password) return resolveSnapshot(reply);
  resolveSnapshot(reply, [password = *password] { DesktopSettings::setObsPassword(password); });
}

void SettingsCalls::captureHotkey(const Json& args, const CallReply& reply) {
  if (member<bool>(args, "on").value_or(false)) {
    if (hotkeys.suspend) hotkeys.suspend();
    suspended_ = true;
    shortcutsEnabled(false);
  } else {
    applyHotkeys();
    shortcutsEnabled(true);
  }
  reply.resolve(Json::object());
}

void SettingsCalls::resetHotkeys(const Json&, const CallReply& reply) {
  DesktopSettings::setRecordHotkey(DesktopSettings::defaultRecord);
  DesktopSettings::setEditorHotkey(DesktopSettings::defaultEditor);
  applyHotkeys();
  shortcutsEnabled(true);
  announce();
  resolveSnapshot(reply);
}

void SettingsCalls::removeVideoFolder(const Json& args, const CallReply& reply) {
  const std::string path = member<std::string>(args, "path").value_or("");
  auto folders = DesktopSettings::videoFolders();
  std::erase(folders, path);
  DesktopSettings::setVideoFolders(folders);
  announce();
  resolveSnapshot(reply);
}

void SettingsCalls::obsTest(const Json&, const CallReply& reply) {
  // This call never rejects: every outcome is a message for the page.
  auto resolve = reply.resolve;
  auto done = [resolve](const std::string& message) { resolve(Json{{"message", message}}); };
  if (testObs) {
    testObs(done);
  } else {
    done(kObsUnavailableMessage);
  }
}

void SettingsCalls::doctor(const Json&, const CallReply& reply) {
  if (!doctorReport) {
    reply.reject("unavailable", "The desktop check is not available here.");
    return;
  }
  doctorReport([resolve = reply.resolve](const Json& report) { resolve(report); });
}

void SettingsCalls::setLogin(const Json& args, const CallReply& reply) {
  auto& login = platform::LoginItem::shared();
  Result<void> outcome = member<bool>(args, "on").value_or(false) ? login.enable() : login.disable();
  if (!outcome) {
    reply.reject("login", "Could not change Open at Login: " + outcome.error().message);
    return;
  }
  resolveSnapshot(reply);
}

void SettingsCalls::openAccessibility(const Json&, const CallReply& reply) {
  platform::Accessibility::shared().requestPermission();
  platform::SystemSettings::shared().openPrivacyPane("accessibility");
  reply.resolve(Json::object());
}

void SettingsCalls::setHotkey(const Json& args, const CallReply& reply) {
  const bool editor = member<std::string>(args, "which").value_or("") == "editor";
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  auto keyCode = integer(args, "keyCode", 0, kMax);
  auto modifiers = integer(args, "modifiers", 0, kMax);
  if (!keyCode || !modifiers || *modifiers == 0) {
    // The page ends its capture with this call whatever the outcome: a
    // refused argument must not leave the shortcuts unregistered.
    if (suspended_) {
      applyHotkeys();
      shortcutsEnabled(true);
    }
    reply.reject("argument", kArgumentMessage);
    return;
  }
  const Shortcut spec{static_cast<std::uint32_t>(*keyCode), static_cast<std::uint32_t>(*modifiers)};
  const std::string label = spec.label();
  if (spec == (editor ? DesktopSettings::recordHotkey() : DesktopSettings::editorHotkey())) {
    if (suspended_) {
      applyHotkeys();
      shortcutsEnabled(true);
    }
    reply.reject("taken",
                 label + " is already the " + (editor ? "dictation" : "editor") + " shortcut. Choose another.");
    return;
  }
  const Shortcut previous = editor ? DesktopSettings::editorHotkey() : DesktopSettings::recordHotkey();
  auto store = [editor](const Shortcut& s) {
    if (editor) {
      DesktopSettings::setEditorHotkey(s);
    } else {
      DesktopSettings::setRecordHotkey(s);
    }
  };
  store(spec);
  auto refused = applyHotkeys();
  shortcutsEnabled(true);
  if (std::find(refused.begin(), refused.end(), label) != refused.end()) {
    // Roll back, so what is stored is what is registered.
    store(previous);
    applyHotkeys();
    reply.reject("taken", label + " is used by another app. Choose another.");
    return;
  }
  announce();
  resolveSnapshot(reply);
}

void SettingsCalls::addVideoFolder(const Json&, const CallReply& reply) {
  platform::OpenPanelOptions options;
  options.chooseDirectories = true;
  options.allowsMultipleSelection = false;
  options.prompt = "Watch";
  options.message = "New videos in this folder will be transcribed.";
  // The panel may outlive this call; the completion holds copies, not `this`.
  platform::OpenPanel::shared().begin(options, parentWindow,
                                      [reply, baseline = baselineFolder](const std::vector<std::string>& paths) {
                                        if (!paths.empty() && !paths.front().empty()) {
                                          const std::string& path = paths.front();
                                          auto folders = DesktopSettings::videoFolders();
                                          if (std::find(folders.begin(), folders.end(), path) == folders.end()) {
                                            if (baseline) baseline(path);
                                            folders.push_back(path);
                                            DesktopSettings::setVideoFolders(folders);
                                            announce();
                                          }
                                        }
                                        resolveSnapshot(reply);
                                      });
}
