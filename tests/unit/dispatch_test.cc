/*
 * Posts tasks to the main, serial and global queues and checks their order, timing, cancellation
 * and lifetime. While a test holds a base::TestLoop, time is virtual and tasks wait for
 * runUntilIdle, advance, a queue's sync or its destructor, so exact orders and instants can be
 * asserted. Without a loop the queues use real threads, and those tests wait on a sync, a
 * destructor or a polling loop before reading results. Each loop test declares the loop first, so
 * it outlives the queues and slots.
 */
#include "base/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/test_loop.h"

namespace {

TEST(TestLoopTest, RunsTasksInDueOrderThenPostingOrderAcrossQueues) {
  base::TestLoop loop;
  dispatch::SerialQueue speech("quillet.speech");
  std::vector<std::string> ran;
  dispatch::main().asyncAfter(0.5, [&] { ran.push_back("main+0.5"); });
  speech.async([&] { ran.push_back("speech"); });
  dispatch::main().async([&] {
    ran.push_back("main");
    // Posted while the main task runs at virtual time 0, so it falls due at 0.2 like the global
    // task, which was posted earlier and therefore runs first.
    speech.asyncAfter(0.2, [&] { ran.push_back("speech+0.2"); });
  });
  dispatch::global().asyncAfter(0.2, [&] { ran.push_back("global+0.2"); });

  loop.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"speech", "main"}));
  loop.advance(0.19);
  EXPECT_EQ(ran.size(), 2u);
  loop.advance(0.01);
  EXPECT_EQ(ran, (std::vector<std::string>{"speech", "main", "global+0.2", "speech+0.2"}));
  loop.advance(1);
  EXPECT_EQ(ran.back(), "main+0.5");
}

TEST(TestLoopTest, ClockFollowsVirtualTimeIncludingInsideTasks) {
  base::TestLoop loop(1000);
  double seenAt = 0;
  // Reads 1000.35, not 1002, because advance sets the clock to each task's due time before running
  // it.
  dispatch::main().asyncAfter(0.35, [&] { seenAt = base::Clock::shared().now(); });
  loop.advance(2);
  EXPECT_DOUBLE_EQ(seenAt, 1000.35);
  EXPECT_DOUBLE_EQ(base::Clock::shared().now(), 1002);
  EXPECT_DOUBLE_EQ(base::Clock::shared().monotonic(), 2);
}

TEST(DelayedTaskTest, CancelledTasksNeverRunAndSlotsKeepOnlyTheLatest) {
  base::TestLoop loop;
  int fired = 0;
  auto handle = dispatch::main().asyncAfter(1, [&] { fired += 1; });
  handle.cancel();

  std::vector<int> slotRuns;
  dispatch::DelayedSlot slot;
  slot.schedule(dispatch::main(), 0.4, [&] { slotRuns.push_back(1); });
  loop.advance(0.3);
  // At 0.3 the new task falls due at 0.7. The check at 0.65 is past the first task's 0.4, so an
  // empty list proves it was dropped, and the last 0.05 reaches 0.7.
  slot.schedule(dispatch::main(), 0.4, [&] { slotRuns.push_back(2); });  // replaces the first
  loop.advance(0.35);
  EXPECT_TRUE(slotRuns.empty());
  loop.advance(0.05);
  EXPECT_EQ(slotRuns, std::vector<int>{2});

  {
    dispatch::DelayedSlot scoped;
    scoped.schedule(dispatch::main(), 0.1, [&] { fired += 10; });
  }  // destroying the slot cancels its task
  loop.advance(2);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(handle.isCancelled());
}

TEST(WeaklyTest, CallbackDoesNothingOnceItsOwnerIsGone) {
  base::TestLoop loop;
  struct Owner {
    int calls = 0;
  };
  auto owner = std::make_shared<Owner>();
  auto callback = dispatch::weakly(owner, [](Owner& o, int amount) { o.calls += amount; });
  dispatch::main().async([callback]() mutable { callback(2); });
  loop.runUntilIdle();
  EXPECT_EQ(owner->calls, 2);

  std::weak_ptr<Owner> watch = owner;
  // The pending task holds its own copy of the callback, so the weak_ptr below expires only if
  // that copy keeps no strong reference.
  dispatch::main().asyncAfter(1, [callback]() mutable { callback(5); });
  owner.reset();
  EXPECT_TRUE(watch.expired()) << "a pending callback must not keep its owner alive";
  loop.advance(1);  // runs without touching the dead owner
}

TEST(WeaklyTest, OnMainWhileAliveRunsOnTheMainQueueOnlyWhileItsOwnerLives) {
  base::TestLoop loop;
  struct Owner {
    std::vector<std::string>* seen;
  };
  std::vector<std::string> seen;
  auto owner = std::make_shared<Owner>(Owner{&seen});
  auto callback = dispatch::onMainWhileAlive(
      owner, [](Owner& o, const std::string& text, int n) { o.seen->push_back(text + std::to_string(n)); });

  dispatch::SerialQueue engine("engine");
  engine.async([&] {
    std::string text = "partial ";
    // Called on the engine queue, the wrapper posts to the main queue and returns, so the empty
    // sync below finishes this task while the posted call is still pending.
    callback(text, 1);
    text = "changed";  // the call's arguments were copied
  });
  engine.sync([] {});
  EXPECT_TRUE(seen.empty()) << "it waits for the main queue";
  loop.runUntilIdle();
  EXPECT_EQ(seen, std::vector<std::string>{"partial 1"});

  // The owner is alive at the call but gone when the main queue gets to it, so its life has to be
  // checked at run time, not at posting time.
  callback("late ", 2);
  std::weak_ptr<Owner> watch = owner;
  owner.reset();
  EXPECT_TRUE(watch.expired()) << "a posted call must not keep its owner alive";
  loop.runUntilIdle();
  EXPECT_EQ(seen, std::vector<std::string>{"partial 1"}) << "the owner went before the main queue ran it";

  // weakly takes a weak_ptr too, for callers that hold only that.
  auto other = std::make_shared<Owner>(Owner{&seen});
  dispatch::main().async(dispatch::weakly(std::weak_ptr<Owner>(other), [](Owner& o) { o.seen->push_back("weak"); }));
  loop.runUntilIdle();
  EXPECT_EQ(seen.back(), "weak");
}

TEST(TestLoopTest, SyncRunsEarlierTasksOfThatQueueFirst) {
  base::TestLoop loop;
  dispatch::SerialQueue queue("q");
  std::vector<int> order;
  queue.async([&] { order.push_back(1); });
  dispatch::main().async([&] { order.push_back(99); });
  // Runs 1, then its own block, before returning. The main task was posted earlier than this call
  // but belongs to another queue, so 99 waits for runUntilIdle.
  queue.sync([&] { order.push_back(2); });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 99}));
}

TEST(TestLoopTest, DestroyingASerialQueueRunsItsDueTasksAndDropsDelayedOnes) {
  base::TestLoop loop;
  std::vector<std::string> ran;
  {
    dispatch::SerialQueue queue("short-lived");
    queue.async([&] { ran.push_back("due"); });
    queue.asyncAfter(1, [&] { ran.push_back("delayed"); });
    dispatch::main().async([&] { ran.push_back("main"); });
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_EQ(ran, std::vector<std::string>{"due"}) << "due tasks run before the queue is gone";
  loop.advance(2);
  EXPECT_EQ(ran, (std::vector<std::string>{"due", "main"})) << "other queues are untouched";
}

// The thread backend, with real threads.
TEST(ThreadQueueTest, DestroyingASerialQueueRunsItsDueTasksAndDropsDelayedOnes) {
  std::atomic<bool> open{false};
  std::vector<std::string> ran;  // written only on the queue's thread, read after it ended
  std::thread opener;
  {
    dispatch::SerialQueue queue("short-lived");
    // Holds the queue's thread so the tasks below are still waiting when it is destroyed.
    queue.async([&] {
      while (!open) std::this_thread::yield();
    });
    queue.async([&] { ran.push_back("due"); });
    // Due about 180 ms after the gate opens, so it is normally still pending when the queue shuts
    // down and has to be dropped, not waited for.
    queue.asyncAfter(0.2, [&] { ran.push_back("delayed"); });
    // The queue's destructor blocks the test's thread at the end of this block, so another thread
    // has to open the gate. It is joined outside, after the queue has gone.
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      open = true;
    });
  }
  opener.join();
  EXPECT_EQ(ran, std::vector<std::string>{"due"});
}

TEST(ThreadQueueTest, SerialQueueRunsInOrderOneAtATime) {
  dispatch::SerialQueue queue("serial");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 200; ++i) {
    queue.async([&, i] {
      // fetch_add returns the count before the add, so anything but 0 means another task is still
      // inside.
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    });
  }
  // Waits for all 200 tasks, so the unlocked reads below come after the last write.
  queue.sync([] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadQueueTest, DelayedTasksFireInTimeOrderAndCancelledOnesDoNot) {
  dispatch::SerialQueue queue("timers");
  std::mutex mutex;
  std::vector<int> fired;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mutex);
      fired.push_back(n);
    };
  };
  queue.asyncAfter(0.06, record(3));
  auto dropped = queue.asyncAfter(0.02, record(99));
  queue.asyncAfter(0.01, record(1));
  queue.asyncAfter(0.03, record(2));
  dropped.cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  queue.sync([] {});
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

// Every thread of a pool sleeps until the earliest delayed task; the one that
// takes it must not pull the deadline from under the others still waking for
// it (AddressSanitizer saw a read of the freed timer there).
TEST(ThreadQueueTest, APoolsDelayedTasksEachRunOnceWhileAllItsThreadsWaitForThem) {
  constexpr int kTasks = 300;
  // Each task shares ownership of the counter, so one that runs after the test has given up still
  // has a valid counter to add to.
  auto ran = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kTasks; ++i) {
    // Delays cycle through 0 to 39 ms, so seven or eight of the 300 tasks share each delay.
    dispatch::global(dispatch::Qos::UserInitiated).asyncAfter(0.001 * (i % 40), [ran] { ran->fetch_add(1); });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ran->load() < kTasks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ran->load(), kTasks);
}

TEST(ThreadQueueTest, SyncFromTheQueueItselfRunsInlineAndGlobalQueuesRunConcurrently) {
  dispatch::SerialQueue queue("reentrant");
  bool inner = false;
  // The inner call comes from the queue's own task. Queued behind that task it would wait for
  // itself forever, so it has to run inline.
  queue.sync([&] { queue.sync([&] { inner = true; }); });
  EXPECT_TRUE(inner);

  // Two tasks on a global queue wait for each other. With a pool of one they
  // still both finish, one after the other, but each only once its own wait
  // gave up: so each records whether it met the other before its deadline.
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i) {
    dispatch::global(dispatch::Qos::UserInitiated).async([&] {
      arrived.fetch_add(1);
      // With one thread, the first task would see arrived at 1 for 5 seconds and leave met alone;
      // the second would see 2 at once, so met would end at 1, not 2.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      if (arrived.load() == 2) met.fetch_add(1);
      done.fetch_add(1);
    });
  }
  // Longer than the 5 seconds a task can wait, so the one-at-a-time case still finishes and fails
  // on met rather than on done.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (done.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(done.load(), 2);
  EXPECT_EQ(met.load(), 2) << "a task waited out its deadline alone: the global queue ran them one at a time";
}

TEST(ThreadQueueTest, QueueReleasedByItsOwnTaskFinishesCleanly) {
  auto queue = std::make_shared<dispatch::SerialQueue>("self-release");
  std::atomic<bool> released{false};
  dispatch::SerialQueue* raw = queue.get();
  raw->async([holder = std::move(queue), &released]() mutable {
    // The queue's destructor runs here, inside its own task, so it cannot wait for this task to
    // end. released is set only after it returns.
    holder.reset();  // the last owner goes away on the queue's own thread
    released = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!released && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(released);
}

}  // namespace
