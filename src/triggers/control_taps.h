#pragma once
// Quick taps of the Control key alone: two taps run onDouble, three or more
// run onTriple, decided 0.35 s after the last tap. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "base/dispatch.h"
#include "platform/event_monitors.h"

class ControlTaps : public std::enable_shared_from_this<ControlTaps> {
 public:
  static constexpr double kTapLength = 0.4;
  static constexpr double kQuietPeriod = 0.35;

  ~ControlTaps();
  // (Re)installs the four monitors.
  void start();
  // Removes them; a sequence in progress is left as it is.
  void stop();

  std::function<void()> onDouble;
  std::function<void()> onTriple;

 private:
  void flagsChanged(std::uint32_t flags);
  void scheduleDecision();

  std::vector<platform::EventMonitors::Handle> monitors_;
  bool controlDown_ = false;
  bool otherKey_ = false;
  double downAt_ = 0;
  int count_ = 0;
  dispatch::DelayedSlot finalize_;
};
