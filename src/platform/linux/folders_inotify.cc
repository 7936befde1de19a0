// Folder events from inotify, read on the GLib main loop; entries and dates
// from the file system (statx for the birth time).
//
// Why inotify and not GIO's GFileMonitor: GIO watches a missing folder
// through its parent (we want "cannot be watched" so the folder is skipped),
// rate-limits and merges change events on its own timers (the watcher
// already waits 5 s after the last event), and reads them on GLib's worker
// thread. One inotify descriptor per folder on the main loop gives exactly
// the folder's events, where they are needed.

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

class InotifyWatch final : public platform::FolderWatch {
 public:
  InotifyWatch(int fd, std::function<void()> onChange) : fd_(fd), onChange_(std::move(onChange)) {
    source_ = g_unix_fd_add(fd_, G_IO_IN, &InotifyWatch::readable, this);
  }
  ~InotifyWatch() override {
    g_source_remove(source_);
    ::close(fd_);
  }

 private:
  static gboolean readable(gint fd, GIOCondition, gpointer data) {
    // Only that something changed matters: drain the events, then tell once.
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    while (::read(fd, buffer, sizeof buffer) > 0) changed = true;
    // The handler may drop this watch: nothing below touches it afterwards.
    if (changed) {
      auto onChange = static_cast<InotifyWatch*>(data)->onChange_;
      if (onChange) onChange();
    }
    return G_SOURCE_CONTINUE;
  }

  int fd_;
  guint source_ = 0;
  std::function<void()> onChange_;
};

double seconds(const statx_timestamp& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

class LinuxFolders final : public platform::Folders {
 public:
  std::unique_ptr<platform::FolderWatch> watch(const std::string& path, std::function<void()> onChange) override {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::inotify_add_watch(fd, path.c_str(), kFolderEvents) < 0) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<InotifyWatch>(fd, std::move(onChange));
  }

  std::vector<std::string> list(const std::string& path) override {
    std::vector<std::string> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.empty() && name.front() != '.') entries.push_back(it->path().string());
    }
    return entries;
  }

  platform::FileDates dates(const std::string& path) override {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) != 0) return {};
    platform::FileDates dates;
    if (info.stx_mask & STATX_MTIME) dates.modified = seconds(info.stx_mtime);
    // File systems without a birth time (and files from images made without
    // one, which read as 1970) count from the last modification instead.
    if ((info.stx_mask & STATX_BTIME) && info.stx_btime.tv_sec > 0) {
      dates.created = seconds(info.stx_btime);
    } else {
      dates.created = dates.modified;
    }
    return dates;
  }
};

}  // namespace

std::shared_ptr<platform::Folders> makeLinuxFolders() { return std::make_shared<LinuxFolders>(); }

}  // namespace linux_platform
