#pragma once
// The applications on the desktop: which one is in front, and bringing one
// forward. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// An application identified by its front window.
struct RunningApplication {
  std::uint64_t window = 0;   // the desktop's window id
  int processIdentifier = 0;  // 0 when unknown
  // The window class (e.g. "Code", "gedit"); empty when it has none.
  std::string windowClass;
  bool operator==(const RunningApplication&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // Asks for the application's window to come to the front with the
  // keyboard, then calls `done` once on the main thread, never inside the
  // call: when the window manager reports it active, or after 0.2 s at most.
  virtual void activate(const RunningApplication& application, std::function<void()> done) = 0;
  // Whether `application` is this process.
  virtual bool isCurrentProcess(const RunningApplication& application) = 0;
  // Whether the application's process runs a terminal: it holds the master
  // side of a pseudo-terminal, whatever its window class says. Reads the
  // process's open files (a bounded number), so callers ask only when the
  // class alone does not tell. False when unknown.
  virtual bool runsTerminal(const RunningApplication& application) = 0;

  static Workspace& shared();
  static void setShared(std::shared_ptr<Workspace> workspace);
};

}  // namespace platform
