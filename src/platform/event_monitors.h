#pragma once
// Watching input events: modifier changes, key presses and mouse presses, in
// every application (global monitors) or only in our own windows (local
// monitors). Handlers run on the main thread. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Event masks, one bit per event type.
inline constexpr std::uint64_t kLeftMouseDownMask = 1u << 1;
inline constexpr std::uint64_t kRightMouseDownMask = 1u << 3;
// The pointer moved with the left button held.
inline constexpr std::uint64_t kLeftMouseDraggedMask = 1u << 6;
inline constexpr std::uint64_t kKeyDownMask = 1u << 10;
inline constexpr std::uint64_t kFlagsChangedMask = 1u << 12;

struct InputEvent {
  std::uint64_t type;           // one of the mask bits above
  std::uint32_t modifierFlags;  // the k*Flag bits of platform/modifiers.h
};

class EventMonitors {
 public:
  using Handle = std::uint64_t;  // 0: the monitor was refused
  using Handler = std::function<void(const InputEvent&)>;

  virtual ~EventMonitors() = default;
  virtual Handle addGlobalMonitor(std::uint64_t mask, Handler handler) = 0;
  virtual Handle addLocalMonitor(std::uint64_t mask, Handler handler) = 0;
  virtual void removeMonitor(Handle handle) = 0;

  static EventMonitors& shared();
  static void setShared(std::shared_ptr<EventMonitors> monitors);
};

}  // namespace platform
