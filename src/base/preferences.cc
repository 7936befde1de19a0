/*
 * Serves reads from an in-memory JSON object that is reloaded whenever the file's stamp has
 * changed. A change takes the file lock, reloads, edits one key and writes the whole object back,
 * so keys saved by another process survive. Typed reads go through value(). The methods ending in
 * Locked expect the caller to hold mutex_, and FileLock adds exclusion between processes on top of
 * it.
 */
#include "base/preferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/notification_center.h"
#include "base/paths.h"

namespace fs = std::filesystem;

namespace {

// Holds an advisory lock on "<file>.lock" so two processes never interleave
// their read-merge-write cycles.
class FileLock {
 public:
  // The lock sits on a separate file because each save renames a new file over the preferences,
  // and a lock on the replaced file would no longer exclude anyone who opens the new one. The call
  // blocks until the lock is free. A store without a file takes none.
  explicit FileLock(const fs::path& file) {
    if (file.empty()) return;
    fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

std::mutex sharedMutex;
std::shared_ptr<Preferences> sharedInstance;

}  // namespace

Preferences::Preferences(fs::path file) : file_(std::move(file)) {
  if (!file_.empty()) {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
  }
}

// Called before every read and change of values_. It is const because reads need it too, which is
// why the cached state is mutable.
void Preferences::refreshLocked() const {
  if (file_.empty()) return;
  struct stat st {};
  Stamp now;
  if (::stat(file_.c_str(), &st) == 0) {
    now = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  // An unchanged device, inode, size and modification time means the cached values still hold. A
  // false loaded_ forces a reload even when the stamps match.
  if (loaded_ && now == stamp_) return;
  loaded_ = true;
  stamp_ = now;
  // Stamp starts with size -1 and keeps it when stat fails, while an existing empty file has size
  // 0 and goes on to the parser.
  if (now.size < 0) {  // no file yet
    values_ = Json::object();
    return;
  }
  std::ifstream in(file_, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  Json parsed = base::parseJson(buffer.str());
  if (in && !parsed.is_discarded() && parsed.is_object()) {
    values_ = std::move(parsed);
    return;
  }
  // Damaged: keep the file for the user under another name and start empty.
  values_ = Json::object();
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".damaged-%lld", static_cast<long long>(std::time(nullptr)));
  fs::path aside = file_;
  aside += suffix;
  // A second damaged file within the same second finds the name taken and gets "-1" appended, then
  // "-2", so no earlier copy is overwritten.
  for (int n = 1; fs::exists(aside); ++n) {
    aside = file_;
    aside += std::string(suffix) + "-" + std::to_string(n);
  }
  std::error_code ec;
  fs::rename(file_, aside, ec);
  if (ec) {
    std::fprintf(stderr, "Quillet: preferences file %s is damaged and could not be moved aside (%s); not writing it\n",
                 file_.c_str(), ec.message().c_str());
    // From here on writeLocked refuses to save, which keeps the damaged file from being replaced.
    // Changes then live in memory only.
    damagedKept_ = false;
    return;
  }
  std::fprintf(stderr, "Quillet: preferences file was damaged; kept as %s\n", aside.c_str());
  damagedCopy_ = aside;
  // The file is gone from its old place, so the stamp becomes that of a missing file and the next
  // access sees no change.
  stamp_ = Stamp{};
  // The app tells the user; standard error is read by nobody.
  NotificationCenter::shared().post(kPreferencesSetAside);
}

bool Preferences::writeLocked() {
  if (file_.empty()) return true;
  if (!damagedKept_) return false;
  static std::atomic<unsigned> counter{0};
  fs::path temp = file_;
  // Process id and counter keep the names of concurrent writers apart. The name extends the
  // target's path, so both lie in the same directory, as rename needs them on one file system.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // With the replace handler, invalid UTF-8 in a string is written as a replacement character; the
  // default handler would throw.
  std::string data = values_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  bool ok = paths::replaceFile(file_, temp, data, /*durable=*/true);
  if (!ok) {
    std::fprintf(stderr, "Quillet: could not save preferences to %s: %s\n", file_.c_str(), std::strerror(errno));
    return false;
  }
  loaded_ = false;  // pick up the new stamp on the next access
  refreshLocked();
  return true;
}

void Preferences::changeLocked(const std::string& key, const Json* value) {
  // The lock must come before the reload and last until the write is done. Otherwise another
  // process could save in between and its change would be lost.
  FileLock lock(file_);
  refreshLocked();
  if (value) {
    values_[key] = *value;
  } else {
    // Removing an absent key leaves the file untouched.
    if (!values_.contains(key)) return;
    values_.erase(key);
  }
  writeLocked();
}

std::optional<Json> Preferences::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  refreshLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // Returns a copy, since another thread may replace values_ as soon as the mutex is released.
  return *it;
}

void Preferences::set(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  changeLocked(key, &value);
}

void Preferences::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  changeLocked(key, nullptr);
}

std::optional<std::string> Preferences::string(const std::string& key) const {
  auto v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> Preferences::boolean(const std::string& key) const {
  auto v = value(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::vector<std::string>> Preferences::strings(const std::string& key) const {
  auto v = value(key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) return std::nullopt;  // a mixed array is not a string list
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<fs::path> Preferences::damagedCopy() const {
  std::lock_guard lock(mutex_);
  return damagedCopy_;
}

Preferences& Preferences::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedInstance) sharedInstance = std::make_shared<Preferences>(paths::preferencesFile());
  return *sharedInstance;
}

// A reference obtained from shared() dies with the replaced store unless someone else owns it.
// After a null argument the next shared() opens the default file again.
void Preferences::setShared(std::shared_ptr<Preferences> preferences) {
  std::lock_guard lock(sharedMutex);
  sharedInstance = std::move(preferences);
}
