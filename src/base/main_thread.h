#pragma once
// Which thread is the main thread, and a debug-build check for the entry
// points that may only be called there. The thread that installs the main
// queue (dispatch::setMainQueue) becomes the main thread; in tests the
// thread that runs a TestLoop does, and a task the loop runs for another
// queue (serial or global) counts as off the main thread even though it
// runs on the same thread. Until a main thread is known every thread passes.
//
//   void Paste::type(...) { DCHECK_ON_MAIN_THREAD(); ... }
//
// A violation aborts debug builds with the function, file and line; release
// builds compile the check out.

#include <thread>

namespace base {

// Records the calling thread as the main thread.
void setMainThread();
// Forgets it (a TestLoop going away).
void clearMainThread();
// Whether the caller runs on the main thread, or no main thread is known.
bool onMainThread();

// Marks the tasks a test loop runs for a queue other than the main one.
class OffMainQueueScope {
 public:
  explicit OffMainQueueScope(bool offMain);
  ~OffMainQueueScope();
  OffMainQueueScope(const OffMainQueueScope&) = delete;
  OffMainQueueScope& operator=(const OffMainQueueScope&) = delete;

 private:
  bool previous_;
};

[[noreturn]] void mainThreadViolation(const char* function, const char* file, int line);

}  // namespace base

#ifdef NDEBUG
#define DCHECK_ON_MAIN_THREAD() ((void)0)
#else
#define DCHECK_ON_MAIN_THREAD() \
  (::base::onMainThread() ? (void)0 : ::base::mainThreadViolation(__func__, __FILE__, __LINE__))
#endif
