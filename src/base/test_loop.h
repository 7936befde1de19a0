#pragma once
// Virtual time for tests: while a TestLoop exists, every queue (main, serial,
// global) posts into it and Clock reads its virtual time. Tasks run on the
// thread that calls advance(), in order of due time and then of posting;
// nothing sleeps. Posting is safe from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/dispatch.h"

namespace base {

class TestLoop final : public dispatch::Backend, public Clock {
 public:
  // Installs itself as the dispatch backend and the clock; undone on destruction.
  explicit TestLoop(double startTime = 1.8e9);
  ~TestLoop() override;
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  // Moves virtual time forward by `seconds`, running every task that falls due.
  void advance(double seconds);
  // Runs everything that is due now, including tasks those tasks post.
  void runUntilIdle() { advance(0); }
  // Tasks waiting, delayed ones included (cancelled ones count until they fall due).
  std::size_t pendingCount() const;

  double now() const override;
  double monotonic() const override;

  dispatch::Queue& main() override;
  std::unique_ptr<dispatch::Queue> makeSerial(const std::string& label) override;
  dispatch::Queue& global(dispatch::Qos qos) override;

 private:
  class LoopQueue;
  struct Key {
    double due;
    std::uint64_t sequence;
    bool operator<(const Key& other) const { return due != other.due ? due < other.due : sequence < other.sequence; }
  };
  struct Entry {
    const LoopQueue* queue;
    dispatch::Task task;
  };

  void post(const LoopQueue* queue, double delay, dispatch::Task task);
  void runQueueNow(const LoopQueue* queue);
  // A serial queue going away: its due tasks run now, its delayed ones are dropped.
  void retire(LoopQueue* queue);

  mutable std::mutex mutex_;
  std::map<Key, Entry> tasks_;
  std::uint64_t sequence_ = 0;
  double startTime_;
  double elapsed_ = 0;
  std::unique_ptr<LoopQueue> main_;
  std::unique_ptr<LoopQueue> global_;
  std::set<LoopQueue*> serials_;  // alive; told when the loop goes first
};

}  // namespace base
