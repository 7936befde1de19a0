#pragma once
// The settings screen's calls for the desktop settings (window.QLMac.* in
// the page): validate the arguments, store the settings (the paste method
// per window class among them), re-register the shortcuts, manage open at
// login, choose watched folders, announce every change with
// DesktopSettingsChanged and answer with the settings snapshot.
// Main thread; a call may answer later (the folder panel, the OBS test).

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/application.h"

// One open call of the page. Exactly one of the two runs, once.
struct CallReply {
  std::function<void(const Json& data)> resolve;
  std::function<void(const std::string& code, const std::string& message)> reject;
};

// What the settings calls need of the global shortcuts; the hot-key registry
// binds it. Unset members do nothing (and refuse nothing).
struct HotkeyHooks {
  // Drops the registrations so the keys of a shortcut being typed reach the page.
  std::function<void()> suspend;
  // Registers both shortcuts from the settings again; the labels the desktop refused.
  std::function<std::vector<std::string>()> apply;
};

class SettingsCalls {
 public:
  static constexpr const char* kArgumentMessage = "A shortcut needs Control, Alt or Super.";
  static constexpr const char* kObsUnavailableMessage = "Testing the OBS connection is not available yet.";
  static constexpr const char* kDeliveryArgumentMessage =
      "Each paste entry needs a window class (at most 256 bytes) and one of ctrl+v, ctrl+shift+v, shift+insert "
      "or type.";
  // Bounds of the "deliveryMethods" entries "setMac" keeps.
  static constexpr std::size_t kMaxWindowClassBytes = 256;
  static constexpr std::size_t kMaxDeliveryEntries = 200;

  // The calls, by the method names the page sends; `args` is the call's
  // argument object. The notes window's bridge table routes to them.
  void getMac(const Json& args, const CallReply& reply);
  void setMac(const Json& args, const CallReply& reply);
  void captureHotkey(const Json& args, const CallReply& reply);
  void setHotkey(const Json& args, const CallReply& reply);
  void resetHotkeys(const Json& args, const CallReply& reply);
  // Answers once the person has closed the folder panel.
  void addVideoFolder(const Json& args, const CallReply& reply);
  void removeVideoFolder(const Json& args, const CallReply& reply);
  void obsTest(const Json& args, const CallReply& reply);
  void setLogin(const Json& args, const CallReply& reply);
  void openAccessibility(const Json& args, const CallReply& reply);
  // The desktop check (System): {ok, checks: [{name, status, detail, fix}]}.
  void doctor(const Json& args, const CallReply& reply);

  HotkeyHooks hotkeys;
  // Told before a folder joins the watched list, so what it holds already is
  // not transcribed (the video watcher's baseline). Unset: the folder is only stored.
  std::function<void(const std::string& folder)> baselineFolder;
  // Tests the OBS connection and answers with a message (OBS control).
  std::function<void(std::function<void(const std::string& message)> done)> testObs;
  // Makes the desktop check's report; answers on the main queue.
  std::function<void(std::function<void(const Json& report)> done)> doctorReport;
  // false while the page records a shortcut and wants every key; true again
  // once the shortcuts are back.
  std::function<void(bool enabled)> onShortcutsEnabled;
  // The window the folder panel is shown over; may be null.
  platform::Window* parentWindow = nullptr;

 private:
  std::vector<std::string> applyHotkeys();
  void shortcutsEnabled(bool enabled) const;

  bool suspended_ = false;
};
