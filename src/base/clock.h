#pragma once
// All reading of time goes through Clock so tests can run on virtual time.

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock seconds since 1970.
  virtual double now() const = 0;
  // Seconds on a clock that never jumps; only differences mean anything.
  virtual double monotonic() const = 0;

  // The clock in use; the system clock unless a test installed another.
  static const Clock& shared();
  // Installs `clock` (nullptr restores the system clock). Not owned.
  static void setShared(const Clock* clock);
};

}  // namespace base
