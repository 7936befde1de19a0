// The application in front from the window manager's EWMH properties, read
// on a connection of our own; bringing one forward asks the window manager
// (a client message as a pager sends it, which focus-stealing prevention
// lets through) and looks every 5 ms from the main loop, for at most 0.2 s,
// whether it reports the window active before going on. A window runs a
// terminal when its process (_NET_WM_PID) holds a pseudo-terminal master.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/dispatch.h"
#include "base/main_thread.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_error_trap.h"

namespace linux_platform {
namespace {

constexpr gint64 kActivateWaitMicros = 200'000;
constexpr guint kActivatePollMs = 5;
// Terminal emulators open their masters early, among their first files; a
// process with thousands of files (a browser) costs no more than this.
constexpr int kMostDescriptorsRead = 512;

class X11Workspace final : public platform::Workspace, public std::enable_shared_from_this<X11Workspace> {
 public:
  ~X11Workspace() override {
    if (!display_) return;
    if (timeWindow_) XDestroyWindow(display_, timeWindow_);
    XCloseDisplay(display_);
  }

  std::optional<platform::RunningApplication> frontmostApplication() override {
    DCHECK_ON_MAIN_THREAD();
    if (!open()) return std::nullopt;
    X11ErrorTrap trap(display_);
    const Window window = activeWindow();
    if (!window) return std::nullopt;
    platform::RunningApplication app;
    app.window = window;
    const Window leader = windowProperty(window, clientLeader_, XA_WINDOW);
    app.processIdentifier = static_cast<int>(cardinal(window, pid_));
    if (!app.processIdentifier && leader) app.processIdentifier = static_cast<int>(cardinal(leader, pid_));
    app.windowClass = windowClass(window);
    if (app.windowClass.empty() && leader) app.windowClass = windowClass(leader);
    return app;
  }

  void activate(const platform::RunningApplication& application, std::function<void()> done) override {
    DCHECK_ON_MAIN_THREAD();
    if (!open() || !application.window) {
      dispatch::main().async(std::move(done));
      return;
    }
    {
      X11ErrorTrap trap(display_);
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = application.window;
      event.xclient.message_type = activeWindow_;
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // from a pager: the user asked for it
      event.xclient.data.l[1] = static_cast<long>(serverTime());
      event.xclient.data.l[2] = static_cast<long>(activeWindow());
      XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &event);
    }
    auto wait = std::make_unique<ActivationWait>();
    wait->workspace = weak_from_this();
    wait->window = application.window;
    wait->deadline = g_get_monotonic_time() + kActivateWaitMicros;
    wait->done = std::move(done);
    g_timeout_add_full(G_PRIORITY_DEFAULT, kActivatePollMs, &X11Workspace::onActivationTick, wait.release(),
                       [](gpointer data) { delete static_cast<ActivationWait*>(data); });
  }

  bool isCurrentProcess(const platform::RunningApplication& application) override {
    return application.processIdentifier != 0 && application.processIdentifier == static_cast<int>(getpid());
  }

  bool runsTerminal(const platform::RunningApplication& application) override {
    return holdsPseudoTerminalMaster(application.processIdentifier);
  }

 private:
  struct ActivationWait {
    std::weak_ptr<X11Workspace> workspace;
    Window window = 0;
    gint64 deadline = 0;
    std::function<void()> done;
  };

  static gboolean onActivationTick(gpointer data) {
    auto* wait = static_cast<ActivationWait*>(data);
    auto workspace = wait->workspace.lock();
    bool active = false;
    if (workspace) {
      X11ErrorTrap trap(workspace->display_);
      active = workspace->activeWindow() == wait->window;
    }
    if (!active && workspace && g_get_monotonic_time() < wait->deadline) return G_SOURCE_CONTINUE;
    if (wait->done) std::exchange(wait->done, nullptr)();
    return G_SOURCE_REMOVE;
  }

  bool open() {
    if (display_) return true;
    if (failed_) return false;
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      failed_ = true;
      g_printerr("Quillet: cannot open the X display; the application in front is unknown\n");
      return false;
    }
    activeWindow_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    pid_ = XInternAtom(display_, "_NET_WM_PID", False);
    clientLeader_ = XInternAtom(display_, "WM_CLIENT_LEADER", False);
    timeAtom_ = XInternAtom(display_, "_QUILLET_SERVER_TIME", False);
    return true;
  }

  Window activeWindow() { return windowProperty(DefaultRootWindow(display_), activeWindow_, XA_WINDOW); }

  // The first 32-bit value of a property, 0 when it is missing.
  unsigned long firstValue(Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && actualType == type && format == 32 && count > 0) {
      value = reinterpret_cast<unsigned long*>(data)[0];
    }
    if (data) XFree(data);
    return value;
  }

  Window windowProperty(Window window, Atom property, Atom type) { return firstValue(window, property, type); }
  unsigned long cardinal(Window window, Atom property) { return firstValue(window, property, XA_CARDINAL); }

  std::string windowClass(Window window) {
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(display_, window, &hint)) {
      if (hint.res_class) name = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return name;
  }

  // The server's clock, read from the time stamp of a property change on a
  // window of our own.
  Time serverTime() {
    if (!timeWindow_) {
      timeWindow_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
      XSelectInput(display_, timeWindow_, PropertyChangeMask);
    }
    XChangeProperty(display_, timeWindow_, timeAtom_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, timeWindow_, PropertyChangeMask, &event);
    return event.xproperty.time;
  }

  Display* display_ = nullptr;
  bool failed_ = false;
  Atom activeWindow_ = None;
  Atom pid_ = None;
  Atom clientLeader_ = None;
  Atom timeAtom_ = None;
  Window timeWindow_ = 0;
};

}  // namespace

std::shared_ptr<platform::Workspace> makeX11Workspace() { return std::make_shared<X11Workspace>(); }

bool holdsPseudoTerminalMaster(int pid) {
  if (pid <= 0) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  // Another user's process cannot be read: unknown, so not a terminal.
  const int descriptors = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptors < 0) return false;
  DIR* entries = fdopendir(descriptors);
  if (!entries) {
    close(descriptors);
    return false;
  }
  bool found = false;
  int read = 0;
  std::array<char, 32> target{};
  while (!found && read < kMostDescriptorsRead) {
    const dirent* entry = readdir(entries);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    ++read;
    const ssize_t length = readlinkat(descriptors, entry->d_name, target.data(), target.size() - 1);
    if (length <= 0) continue;
    const std::string_view link(target.data(), static_cast<std::size_t>(length));
    // Inside a container's own devpts the master reads /dev/pts/ptmx.
    found = link == "/dev/ptmx" || link == "/dev/pts/ptmx";
  }
  closedir(entries);
  return found;
}

}  // namespace linux_platform
