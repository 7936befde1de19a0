/*
 * Runs queued work in virtual time. Every LoopQueue posts into one map ordered by due time and
 * then sequence number; advance() takes the earliest entry, sets the clock to its due time and
 * runs it on the calling thread. mutex_ guards the map, the clock and the set of serial queues,
 * but is released while a task runs, so tasks can post, read the time or destroy queues.
 */
#include "base/test_loop.h"

#include <optional>
#include <vector>

#include "base/main_thread.h"

namespace base {

class TestLoop::LoopQueue final : public dispatch::Queue {
 public:
  LoopQueue(TestLoop& loop, const std::string& label, bool serial) : Queue(label), loop_(&loop), serial_(serial) {}
  ~LoopQueue() override {
    // Only serial queues retire. The main and global queues are members of the loop and go away
    // with it, after its destructor body has run.
    if (serial_ && loop_) loop_->retire(this);
  }
  // A queue that outlives its loop takes no more tasks.
  void async(dispatch::Task task) override {
    if (loop_) loop_->post(this, 0, std::move(task));
  }
  void sync(dispatch::Task task) override {
    // Tasks already due on this queue run first, so a sync keeps its place behind earlier async
    // calls; delayed ones keep waiting.
    if (loop_) loop_->runQueueNow(this);
    OffMainQueueScope scope(!loop_ || this != loop_->main_.get());
    task();
  }
  void detach() { loop_ = nullptr; }

 protected:
  void scheduleAfter(double seconds, dispatch::Task task) override {
    if (loop_) loop_->post(this, seconds, std::move(task));
  }

 private:
  TestLoop* loop_;
  const bool serial_;
};

TestLoop::TestLoop(double startTime)
    : startTime_(startTime),
      main_(std::make_unique<LoopQueue>(*this, "main", false)),
      global_(std::make_unique<LoopQueue>(*this, "global", false)) {
  dispatch::setBackend(this);
  Clock::setShared(this);
  setMainThread();
}

TestLoop::~TestLoop() {
  clearMainThread();
  dispatch::setBackend(nullptr);
  Clock::setShared(nullptr);
  // Tasks may own objects whose destructors post again; drop them unlocked.
  std::map<Key, Entry> leftover;
  {
    std::lock_guard lock(mutex_);
    leftover.swap(tasks_);
    // Detached queues drop later posts and do not call back into the loop when they are destroyed.
    for (LoopQueue* queue : serials_) queue->detach();
    serials_.clear();
  }
}

std::unique_ptr<dispatch::Queue> TestLoop::makeSerial(const std::string& label) {
  auto queue = std::make_unique<LoopQueue>(*this, label, true);
  std::lock_guard lock(mutex_);
  serials_.insert(queue.get());
  return queue;
}

void TestLoop::retire(LoopQueue* queue) {
  runQueueNow(queue);
  // Declared before the lock guard, so it is destroyed after the guard has released the mutex.
  std::vector<dispatch::Task> dropped;  // destroyed unlocked, as above
  std::lock_guard lock(mutex_);
  serials_.erase(queue);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->second.queue == queue) {
      dropped.push_back(std::move(it->second.task));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

dispatch::Queue& TestLoop::main() { return *main_; }
dispatch::Queue& TestLoop::global(dispatch::Qos) { return *global_; }

void TestLoop::post(const LoopQueue* queue, double delay, dispatch::Task task) {
  std::lock_guard lock(mutex_);
  // A negative delay counts as zero. With the clock at 3, a delay of 2 is due at 5; the sequence
  // number keeps tasks with equal due times in posting order.
  tasks_.emplace(Key{elapsed_ + (delay > 0 ? delay : 0), sequence_++}, Entry{queue, std::move(task)});
}

void TestLoop::advance(double seconds) {
  double target;
  {
    std::lock_guard lock(mutex_);
    target = elapsed_ + (seconds > 0 ? seconds : 0);
  }
  // The target is fixed up front, but tasks posted meanwhile join in. In advance(5) from 0, a task
  // due at 2 that posts with delays 1 and 4 gets the first run at 3; the second, due at 6, waits
  // and the clock stops at 5.
  for (;;) {
    std::optional<Entry> next;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || tasks_.begin()->first.due > target) {
        elapsed_ = target;
        return;
      }
      auto it = tasks_.begin();
      elapsed_ = it->first.due;
      next.emplace(std::move(it->second));
      tasks_.erase(it);
    }
    OffMainQueueScope scope(next->queue != main_.get());
    next->task();
  }
}

void TestLoop::runQueueNow(const LoopQueue* queue) {
  for (;;) {
    std::optional<Entry> next;
    {
      std::lock_guard lock(mutex_);
      // The scan restarts from the beginning after each task, because that task may have changed
      // the map. The clock does not move here.
      for (auto it = tasks_.begin(); it != tasks_.end() && it->first.due <= elapsed_; ++it) {
        if (it->second.queue == queue) {
          next.emplace(std::move(it->second));
          tasks_.erase(it);
          break;
        }
      }
    }
    if (!next) return;
    OffMainQueueScope scope(queue != main_.get());
    next->task();
  }
}

std::size_t TestLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

double TestLoop::now() const {
  std::lock_guard lock(mutex_);
  // With a start time of 1000, now() gives 1005 after advance(5), while monotonic() gives 5.
  return startTime_ + elapsed_;
}

double TestLoop::monotonic() const {
  std::lock_guard lock(mutex_);
  return elapsed_;
}

}  // namespace base
