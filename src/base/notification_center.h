#pragma once
// In-process notifications by name (e.g. "DesktopSettingsChanged"). Observers
// choose the queue their callback runs on; posting never waits for them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/dispatch.h"

inline constexpr const char* kDesktopSettingsChanged = "DesktopSettingsChanged";
// The speech settings or a service key changed (from the settings screen).
inline constexpr const char* kSpeechSettingsChanged = "SpeechSettingsChanged";
// The preferences file was damaged and has been moved aside (Preferences::damagedCopy).
inline constexpr const char* kPreferencesSetAside = "PreferencesSetAside";

class NotificationCenter {
 public:
  using Token = std::uint64_t;

  // `queue` must outlive the observation.
  Token addObserver(const std::string& name, dispatch::Queue& queue, std::function<void()> callback);
  void removeObserver(Token token);
  // Delivers `name` to every current observer, each on its queue. Any thread.
  void post(const std::string& name);

  static NotificationCenter& shared();

 private:
  struct Observer {
    std::string name;
    dispatch::Queue* queue;
    std::shared_ptr<std::function<void()>> callback;
  };
  std::mutex mutex_;
  std::map<Token, Observer> observers_;
  Token next_ = 1;
};
