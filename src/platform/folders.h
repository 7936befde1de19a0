#pragma once
// Folders on disk as the video watcher sees them: change events for a
// folder, its entries, and the dates of a file.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Seconds since 1970; missing when the file system cannot say.
struct FileDates {
  std::optional<double> created;
  std::optional<double> modified;
};

// Change events of one folder; destroying the handle stops them.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

class Folders {
 public:
  virtual ~Folders() = default;
  // Calls `onChange` on the main thread when an entry of the folder at
  // `path` appears, goes, is renamed or was written and closed, and when the
  // folder itself moves or goes. Null when the folder cannot be watched
  // (missing, not a folder, no permission). Main thread.
  virtual std::unique_ptr<FolderWatch> watch(const std::string& path, std::function<void()> onChange) = 0;
  // The full paths of the folder's entries, not recursive, without hidden
  // ones (a name starting with "."); empty when the folder cannot be listed.
  // Any thread.
  virtual std::vector<std::string> list(const std::string& path) = 0;
  // When the file was created and last modified. Any thread.
  virtual FileDates dates(const std::string& path) = 0;

  // Until the app installs one: no events, no entries, no dates.
  static Folders& shared();
  static void setShared(std::shared_ptr<Folders> folders);
};

}  // namespace platform
