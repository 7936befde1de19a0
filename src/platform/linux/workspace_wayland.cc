// The front application on a Wayland session. X11 sees only Xwayland's
// windows, and reports none while a Wayland window is active; the desktop's
// accessibility tree knows every application that has a window. Xwayland
// applications keep X11's answer, whose window id activation needs.

#include "base/main_thread.h"
#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

// Asked on the main thread as a dictation starts: a few calls to each
// application on the bus, or nothing from one that does not answer in time.
constexpr double kAskSeconds = 0.3;

class WaylandWorkspace final : public platform::Workspace {
 public:
  WaylandWorkspace(std::shared_ptr<platform::Workspace> x11, std::shared_ptr<AtspiDesktop> atspi)
      : x11_(std::move(x11)), atspi_(std::move(atspi)) {}

  std::optional<platform::RunningApplication> frontmostApplication() override {
    DCHECK_ON_MAIN_THREAD();
    auto onX11 = x11_->frontmostApplication();
    auto active = atspi_->activeApplication(kAskSeconds);
    if (!active || (onX11 && onX11->processIdentifier == active->processIdentifier)) return onX11;
    return active;
  }

  void activate(const platform::RunningApplication& application, std::function<void()> done) override {
    x11_->activate(application, std::move(done));  // a Wayland window (no id) stays where it is
  }

  bool isCurrentProcess(const platform::RunningApplication& application) override {
    return x11_->isCurrentProcess(application);
  }

  bool runsTerminal(const platform::RunningApplication& application) override {
    return x11_->runsTerminal(application);
  }

 private:
  std::shared_ptr<platform::Workspace> x11_;
  std::shared_ptr<AtspiDesktop> atspi_;
};

}  // namespace

std::shared_ptr<platform::Workspace> makeWaylandWorkspace(std::shared_ptr<platform::Workspace> x11,
                                                          std::shared_ptr<AtspiDesktop> atspi) {
  return std::make_shared<WaylandWorkspace>(std::move(x11), std::move(atspi));
}

}  // namespace linux_platform
