/*
 * Serves wall and steady time in seconds as doubles, through one atomic pointer where null means
 * the system clock.
 */
#include "base/clock.h"

#include <atomic>
#include <chrono>

namespace base {
namespace {

class SystemClock final : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  double monotonic() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

const SystemClock kSystemClock;
std::atomic<const Clock*> installed{nullptr};

}  // namespace

const Clock& Clock::shared() {
  const Clock* clock = installed.load(std::memory_order_acquire);
  return clock ? *clock : kSystemClock;
}

// Release here pairs with the acquire load in shared(), so a thread that sees the pointer also
// sees the finished object.
void Clock::setShared(const Clock* clock) { installed.store(clock, std::memory_order_release); }

}  // namespace base
