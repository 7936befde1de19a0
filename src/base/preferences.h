#pragma once
// The user's preferences: one JSON object in a file, written atomically
// (temporary file + rename) after every change. Safe from any thread; writes
// from other processes are picked up on the next access and merged, not
// overwritten. A damaged file (not a JSON object, or one nested deeper than
// base::kMaxJsonDepth) is moved aside (kept, never overwritten) and
// reads as empty.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/json.h"

class Preferences {
 public:
  // An empty path keeps everything in memory (tests).
  explicit Preferences(std::filesystem::path file = {});

  std::optional<Json> value(const std::string& key) const;
  void set(const std::string& key, Json value);
  void remove(const std::string& key);
  bool contains(const std::string& key) const { return value(key).has_value(); }

  // Typed reads: none when the key is missing or holds another type.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<std::vector<std::string>> strings(const std::string& key) const;

  const std::filesystem::path& file() const { return file_; }
  // Where the last damaged file was moved, if one was found. Each move also
  // posts kPreferencesSetAside (base/notification_center.h).
  std::optional<std::filesystem::path> damagedCopy() const;

  // The app's store ($XDG_CONFIG_HOME/Quillet/preferences.json), made on first use.
  static Preferences& shared();
  static void setShared(std::shared_ptr<Preferences> preferences);

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    long long mtimeNs = -1;
    bool operator==(const Stamp&) const = default;
  };

  void refreshLocked() const;
  void changeLocked(const std::string& key, const Json* value);
  bool writeLocked();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable Json values_ = Json::object();
  mutable Stamp stamp_;
  mutable bool loaded_ = false;
  mutable bool damagedKept_ = true;
  mutable std::optional<std::filesystem::path> damagedCopy_;
};
