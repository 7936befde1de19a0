/*
 * Turns modifier and input events into a count of short Control presses, then into one callback.
 * flagsChanged() opens and closes each hold, the other monitors spoil a hold through otherKey_,
 * and scheduleDecision() reads count_ once no new press has come. The object must be owned by a
 * shared_ptr before start(), since the handlers reach it through weak_from_this().
 */
#include "triggers/control_taps.h"

#include "base/clock.h"
#include "base/main_thread.h"
#include "platform/modifiers.h"

using platform::kControlFlag;

ControlTaps::~ControlTaps() { stop(); }

void ControlTaps::start() {
  DCHECK_ON_MAIN_THREAD();
  // Dropping the old handles first keeps a second start() from installing each monitor twice.
  stop();
  auto& monitors = platform::EventMonitors::shared();
  auto weak = weak_from_this();
  auto onFlags = [weak](const platform::InputEvent& event) {
    if (auto self = weak.lock()) self->flagsChanged(event.modifierFlags);
  };
  auto onOther = [weak](const platform::InputEvent&) {
    if (auto self = weak.lock()) self->otherKey_ = true;
  };
  using namespace platform;
  for (auto handle : {monitors.addGlobalMonitor(kFlagsChangedMask, onFlags),
                      monitors.addGlobalMonitor(kKeyDownMask | kLeftMouseDownMask | kRightMouseDownMask, onOther),
                      monitors.addLocalMonitor(kFlagsChangedMask, onFlags),
                      monitors.addLocalMonitor(kKeyDownMask | kLeftMouseDownMask, onOther)}) {
    if (handle != 0) monitors_.push_back(handle);
  }
}

void ControlTaps::stop() {
  DCHECK_ON_MAIN_THREAD();
  auto& monitors = platform::EventMonitors::shared();
  for (auto handle : monitors_) monitors.removeMonitor(handle);
  monitors_.clear();
}

void ControlTaps::flagsChanged(std::uint32_t flags) {
  DCHECK_ON_MAIN_THREAD();
  std::uint32_t m = flags & platform::kModifierFlags;
  if (m == kControlFlag) {
    if (controlDown_) return;
    controlDown_ = true;
    otherKey_ = false;
    downAt_ = base::Clock::shared().monotonic();
    // A new press withdraws the pending decision, so a double tap is not reported while a third
    // tap is under way.
    finalize_.cancel();
    return;
  }
  if (!controlDown_) return;
  if (m & kControlFlag) {  // another modifier joined Control
    otherKey_ = true;
    return;
  }
  controlDown_ = false;
  if (!otherKey_ && base::Clock::shared().monotonic() - downAt_ < kTapLength) {
    ++count_;
    scheduleDecision();
  } else {
    // A long or mixed hold discards the earlier taps too.
    count_ = 0;
  }
}

void ControlTaps::scheduleDecision() {
  finalize_.schedule(dispatch::main(), kQuietPeriod, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    int taps = self->count_;
    // Cleared before the callbacks run, so the next sequence starts at zero; a single tap just
    // ends here.
    self->count_ = 0;
    if (taps == 2 && self->onDouble) self->onDouble();
    if (taps >= 3 && self->onTriple) self->onTriple();
  });
}
