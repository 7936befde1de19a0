#pragma once
// Small desktop services: open at login, the accessibility permission and
// the system settings. Main thread.

#include <memory>
#include <string>

#include "base/result.h"

namespace platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual bool isEnabled() = 0;
  // Failures carry the platform's description of the error.
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;

  static LoginItem& shared();
  static void setShared(std::shared_ptr<LoginItem> item);
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Whether the app may read and type into other applications.
  virtual bool isTrusted() = 0;
  // Asks the user for that permission where the desktop has such a prompt;
  // whether the app has it now.
  virtual bool requestPermission() = 0;

  static Accessibility& shared();
  static void setShared(std::shared_ptr<Accessibility> accessibility);
};

class SystemSettings {
 public:
  virtual ~SystemSettings() = default;
  // Opens the desktop's settings for `pane`: "accessibility" (typing into
  // other apps) or "microphone"; does nothing when the desktop has no such pane.
  virtual void openPrivacyPane(const std::string& pane) = 0;
  // Opens a web or mail address in the user's default application.
  virtual bool openURL(const std::string& url) = 0;

  static SystemSettings& shared();
  static void setShared(std::shared_ptr<SystemSettings> settings);
};

}  // namespace platform
