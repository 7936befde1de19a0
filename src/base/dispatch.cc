#include "base/dispatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/main_thread.h"

namespace dispatch {

void DelayedTask::cancel() const {
  if (cancelled_) cancelled_->store(true);
}

bool DelayedTask::isCancelled() const { return cancelled_ && cancelled_->load(); }

DelayedTask Queue::asyncAfter(double seconds, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  scheduleAfter(seconds, [cancelled, task = std::move(task)] {
    if (!cancelled->load()) task();
  });
  return DelayedTask(cancelled);
}

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// A queue served by one thread (serial) or several (a global pool). The state
// is shared with the threads so a queue released from its own task can let
// its thread finish on its own.
class WorkerQueue final : public Queue {
 public:
  WorkerQueue(const std::string& label, int threads) : Queue(label), state_(std::make_shared<State>()) {
    for (int i = 0; i < threads; ++i) {
      state_->threads.emplace_back([state = state_] { run(*state); });
    }
  }

  ~WorkerQueue() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->wake.notify_all();
    for (auto& thread : state_->threads) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

  void async(Task task) override {
    // The task may release this queue as soon as it is queued: only touch the shared state afterwards.
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      state->ready.push_back(std::move(task));
    }
    state->wake.notify_one();
  }

  void sync(Task task) override {
    if (runsOnThisThread()) {
      task();
      return;
    }
    std::promise<void> done;
    async([&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }

 protected:
  void scheduleAfter(double seconds, Task task) override {
    auto due = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      state->timers.emplace(due, std::move(task));
    }
    state->wake.notify_one();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> ready;
    std::multimap<SteadyTime, Task> timers;
    std::vector<std::thread> threads;
    bool stopping = false;
  };

  bool runsOnThisThread() const {
    for (const auto& thread : state_->threads) {
      if (thread.get_id() == std::this_thread::get_id()) return true;
    }
    return false;
  }

  static void run(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      while (!state.timers.empty() && state.timers.begin()->first <= now) {
        state.ready.push_back(std::move(state.timers.begin()->second));
        state.timers.erase(state.timers.begin());
      }
      if (!state.ready.empty()) {
        Task task = std::move(state.ready.front());
        state.ready.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // release captures outside the lock
        lock.lock();
        continue;
      }
      if (state.stopping) return;
      if (state.timers.empty()) {
        state.wake.wait(lock);
      } else {
        // A copy: wait_until reads its deadline again after waking, when another
        // thread of the pool may already have taken that timer out of the map.
        const SteadyTime due = state.timers.begin()->first;
        state.wake.wait_until(lock, due);
      }
    }
  }

  std::shared_ptr<State> state_;
};

class ThreadBackend final : public Backend {
 public:
  Queue& main() override {
    std::lock_guard lock(mutex_);
    if (!main_) main_ = std::make_shared<WorkerQueue>("main", 1);
    return *main_;
  }

  std::unique_ptr<Queue> makeSerial(const std::string& label) override {
    return std::make_unique<WorkerQueue>(label, 1);
  }

  Queue& global(Qos qos) override {
    // Pools live as long as the process; threads parked at exit are harmless.
    static auto* userInitiated = new WorkerQueue("global.user-initiated", 2);
    static auto* standard = new WorkerQueue("global.default", 2);
    static auto* utility = new WorkerQueue("global.utility", 1);
    switch (qos) {
      case Qos::UserInitiated:
        return *userInitiated;
      case Qos::Utility:
        return *utility;
      case Qos::Default:
        break;
    }
    return *standard;
  }

  void setMain(std::shared_ptr<Queue> queue) {
    std::lock_guard lock(mutex_);
    main_ = std::move(queue);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Queue> main_;
};

ThreadBackend& threadBackend() {
  static auto* backend = new ThreadBackend();
  return *backend;
}

std::atomic<Backend*> installed{nullptr};

}  // namespace

Backend& backend() {
  Backend* current = installed.load(std::memory_order_acquire);
  return current ? *current : threadBackend();
}

void setBackend(Backend* backend) { installed.store(backend, std::memory_order_release); }

void setMainQueue(std::shared_ptr<Queue> queue) {
  base::setMainThread();
  threadBackend().setMain(std::move(queue));
}

}  // namespace dispatch
