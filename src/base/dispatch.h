#pragma once
// Queues in the style the app is written in: one main queue for everything
// UI, serial queues that run their tasks one at a time in order, a few global
// queues for background work, and cancellable delayed tasks.
//
// Where the tasks really run is decided by the installed Backend: threads in
// the app (with the main queue posting into the GLib main loop), or one
// virtual-time loop in tests (TestLoop), which the code cannot tell apart.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace dispatch {

using Task = std::function<void()>;

enum class Qos { UserInitiated, Default, Utility };

// Handle of a task scheduled with asyncAfter. Cancelling before it runs drops
// it; cancelling later does nothing. Any thread may cancel.
class DelayedTask {
 public:
  DelayedTask() = default;
  void cancel() const;
  bool isCancelled() const;

 private:
  friend class Queue;
  explicit DelayedTask(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class Queue {
 public:
  explicit Queue(std::string label) : label_(std::move(label)) {}
  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& label() const { return label_; }

  // Runs `task` later on this queue. Safe from any thread.
  virtual void async(Task task) = 0;
  // Runs `task` on this queue and waits for it; from the queue itself it runs inline.
  virtual void sync(Task task) = 0;
  // Runs `task` on this queue after `seconds` unless the handle is cancelled first.
  DelayedTask asyncAfter(double seconds, Task task);

 protected:
  virtual void scheduleAfter(double seconds, Task task) = 0;

 private:
  friend class SerialQueue;
  std::string label_;
};

// Where queues come from. Replaced by tests (TestLoop) or by the app to make
// the main queue the GLib main loop.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Queue& main() = 0;
  virtual std::unique_ptr<Queue> makeSerial(const std::string& label) = 0;
  virtual Queue& global(Qos qos) = 0;
};

// The backend in use: real threads unless something else was installed.
Backend& backend();
// Installs `backend` (not owned); nullptr restores the thread backend.
void setBackend(Backend* backend);
// Makes `queue` the main queue of the thread backend (the app passes its GLib queue).
void setMainQueue(std::shared_ptr<Queue> queue);

inline Queue& main() { return backend().main(); }
inline Queue& global(Qos qos = Qos::Default) { return backend().global(qos); }
// The utility pool runs one task at a time, in the order given: the place for
// slow work that must not overtake itself, such as keyring reads and writes.
inline Queue& secrets() { return global(Qos::Utility); }

// A serial queue with a label, e.g. SerialQueue("quillet.speech"). Tasks run
// one at a time in the order given. Destroying it runs the tasks already due
// and drops delayed ones.
class SerialQueue final : public Queue {
 public:
  explicit SerialQueue(const std::string& label) : Queue(label), impl_(backend().makeSerial(label)) {}
  void async(Task task) override { impl_->async(std::move(task)); }
  void sync(Task task) override { impl_->sync(std::move(task)); }

 protected:
  void scheduleAfter(double seconds, Task task) override { impl_->scheduleAfter(seconds, std::move(task)); }

 private:
  std::unique_ptr<Queue> impl_;
};

// One pending delayed task of a kind: scheduling a new one cancels the old one.
// Used from one queue only.
class DelayedSlot {
 public:
  DelayedSlot() = default;
  DelayedSlot(const DelayedSlot&) = delete;
  DelayedSlot& operator=(const DelayedSlot&) = delete;
  ~DelayedSlot() { cancel(); }

  void schedule(Queue& queue, double seconds, Task task) {
    cancel();
    task_ = queue.asyncAfter(seconds, std::move(task));
  }
  void cancel() { task_.cancel(); }

 private:
  DelayedTask task_;
};

// Wraps `f` so that it runs only while `owner` is alive; it receives the owner
// as its first argument. Callbacks that components install on each other use
// this so nobody keeps anybody alive by accident. `owner` is a shared_ptr, or
// a weak_ptr where only that is at hand (inside another callback, off the main
// thread). `main().async(weakly(owner, f))` runs `f` once on the main queue.
template <class OwnerPtr, class F>
auto weakly(const OwnerPtr& owner, F f) {
  using Owner = typename OwnerPtr::element_type;
  return [weak = std::weak_ptr<Owner>(owner), f = std::move(f)](auto&&... args) mutable {
    if (auto strong = weak.lock()) f(*strong, std::forward<decltype(args)>(args)...);
  };
}

// Like weakly, for callers on other threads (an engine's queue, a network
// reply): each call posts `f` with copies of its arguments to the main queue,
// and it runs there only if the owner is still alive by then.
template <class OwnerPtr, class F>
auto onMainWhileAlive(const OwnerPtr& owner, F f) {
  return [run = weakly(owner, std::move(f))](auto... args) {
    main().async([run, ... args = std::move(args)]() mutable { run(args...); });
  };
}

}  // namespace dispatch
