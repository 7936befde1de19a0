/*
 * Remembers which thread is the main one and reports whether the caller is on it. A per-thread
 * flag lets work on that same thread count as off the main queue.
 */
#include "base/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace base {
namespace {

std::atomic<std::thread::id> mainThread{};
thread_local bool offMainQueue = false;

}  // namespace

void setMainThread() { mainThread.store(std::this_thread::get_id()); }
void clearMainThread() { mainThread.store(std::thread::id{}); }

bool onMainThread() {
  const std::thread::id main = mainThread.load();
  // With no main thread set, every thread passes.
  if (main == std::thread::id{}) return true;
  return main == std::this_thread::get_id() && !offMainQueue;
}

// The former value is kept and put back, so scopes can nest.
OffMainQueueScope::OffMainQueueScope(bool offMain) : previous_(offMainQueue) { offMainQueue = offMain; }
OffMainQueueScope::~OffMainQueueScope() { offMainQueue = previous_; }

void mainThreadViolation(const char* function, const char* file, int line) {
  std::fprintf(stderr, "Quillet: %s (%s:%d) is main thread only and was called from another thread or queue\n",
               function, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
