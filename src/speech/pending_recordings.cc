/*
 * Keeps finished recordings on disk until their text is stored. Callers return at once while the
 * file work runs in order on one serial queue: keep queues the write, release the deletion and
 * setAside the move, so a deletion asked for after a write cannot overtake it. leftOver and
 * finishWrites block on that same queue and so see the effect of everything queued before them. A
 * mutex guards the process-wide instance.
 */
#include "speech/pending_recordings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "base/paths.h"
#include "base/wav.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemporaryPrefix = ".writing-";

std::mutex sharedMutex;
std::shared_ptr<PendingRecordings> sharedInstance;

}  // namespace

PendingRecordings::PendingRecordings(fs::path folder) : folder_(std::move(folder)) {}

fs::path PendingRecordings::keep(std::span<const float> samples) {
  if (samples.empty() || folder_.empty()) return {};
  static std::atomic<unsigned> counter{0};
  // Names sort by the time the recording ended.
  char name[64];
  // Padding the milliseconds to 13 digits makes text order equal time order; the process id and
  // the counter keep two recordings of the same millisecond apart.
  std::snprintf(name, sizeof name, "recording-%013lld-%d-%u.wav",
                static_cast<long long>(base::Clock::shared().now() * 1000), static_cast<int>(::getpid()), counter++);
  fs::path file = folder_ / name;
  // Encoded here, written there: the caller's samples may be gone by then.
  queue_.async([folder = folder_, file, data = base::wav(samples)] {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::path temporary = folder / (kTemporaryPrefix + file.filename().string());
    // The data goes to the temporary name first. leftOver deletes files with that prefix, so a
    // half-written recording is not mistaken for a whole one.
    if (!paths::replaceFile(file, temporary, data, /*durable=*/true)) {
      std::fprintf(stderr, "Quillet: could not keep the recording %s until its text is saved: %s\n", file.c_str(),
                   std::strerror(errno));
    }
  });
  return file;
}

void PendingRecordings::release(const fs::path& file) {
  if (file.empty()) return;
  queue_.async([file] {
    std::error_code ec;
    fs::remove(file, ec);
  });
}

std::vector<fs::path> PendingRecordings::leftOver() {
  std::vector<fs::path> files;
  if (folder_.empty()) return files;
  queue_.sync([&] {
    std::error_code ec;
    // A missing folder sets ec, so the loop does not run and the list stays empty.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      // This block occupies the serial queue, so none of this object's own writes can be half done
      // here.
      if (name.starts_with(kTemporaryPrefix)) {
        // A write that never finished: a crash before the rename.
        std::error_code ignored;
        fs::remove(path, ignored);
      } else if (path.extension() == ".wav" && it->is_regular_file(ec)) {
        files.push_back(path);
      }
    }
  });
  std::sort(files.begin(), files.end());
  return files;
}

fs::path PendingRecordings::setAsidePath(const fs::path& file) const {
  return folder_.parent_path() / "recordings" / file.filename();
}

void PendingRecordings::setAside(const fs::path& file) {
  queue_.async([file, destination = setAsidePath(file)] {
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    fs::rename(file, destination, ec);
    if (ec) {
      std::fprintf(stderr, "Quillet: could not move the recording %s to %s: %s\n", file.c_str(), destination.c_str(),
                   ec.message().c_str());
    }
  });
}

void PendingRecordings::finishWrites() {
  // An empty block runs after everything queued before it, so waiting for it waits for all of
  // that.
  queue_.sync([] {});
}

PendingRecordings& PendingRecordings::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedInstance) sharedInstance = std::make_shared<PendingRecordings>(paths::applicationSupport() / "pending");
  return *sharedInstance;
}

void PendingRecordings::setShared(std::shared_ptr<PendingRecordings> recordings) {
  std::lock_guard lock(sharedMutex);
  sharedInstance = std::move(recordings);
}
