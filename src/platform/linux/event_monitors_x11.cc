// Input monitors from XInput2 raw events on the root window, read on a
// connection of our own: they arrive whichever window has the focus, ours
// included. Modifier state is tracked from the modifier keys' own presses.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <glib.h>

#include <cstdlib>
#include <map>
#include <set>

#include "base/main_thread.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_modifiers.h"

namespace linux_platform {
namespace {

class X11EventMonitors final : public platform::EventMonitors {
 public:
  ~X11EventMonitors() override { close(); }

  // Raw events already cover our own windows, so a local monitor is accepted
  // but never needs events of its own (each event reaches the app once).
  Handle addGlobalMonitor(std::uint64_t mask, Handler handler) override {
    DCHECK_ON_MAIN_THREAD();
    if (!open()) return 0;
    monitors_[++next_] = Monitor{mask, std::move(handler)};
    return next_;
  }
  Handle addLocalMonitor(std::uint64_t, Handler) override { return open() ? ++next_ : 0; }
  void removeMonitor(Handle handle) override { monitors_.erase(handle); }

 private:
  struct Monitor {
    std::uint64_t mask;
    Handler handler;
  };

  bool open() {
    if (display_) return true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    int event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error) ||
        XIQueryVersion(display_, &major, &minor) != Success) {
      close();
      return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XFlush(display_);
    GIOChannel* channel = g_io_channel_unix_new(ConnectionNumber(display_));
    watch_ = g_io_add_watch(channel, G_IO_IN, &X11EventMonitors::readable, this);
    g_io_channel_unref(channel);
    return true;
  }

  void close() {
    if (dragTimer_) g_source_remove(dragTimer_);
    dragTimer_ = 0;
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
  }

  static gboolean readable(GIOChannel*, GIOCondition, gpointer data) {
    auto* self = static_cast<X11EventMonitors*>(data);
    while (self->display_ && XPending(self->display_)) {
      XEvent event;
      XNextEvent(self->display_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != self->xiOpcode_ ||
          !XGetEventData(self->display_, cookie)) {
        continue;
      }
      auto* raw = static_cast<XIRawEvent*>(cookie->data);
      self->handle(cookie->evtype, raw->detail);
      XFreeEventData(self->display_, cookie);
    }
    return G_SOURCE_CONTINUE;
  }

  void handle(int type, int detail) {
    if (type == XI_RawButtonPress) {
      if (detail == 1) deliver(platform::kLeftMouseDownMask);
      if (detail == 1) followDrag();
      if (detail == 3) deliver(platform::kRightMouseDownMask);
      return;
    }
    KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(detail), 0, 0);
    std::uint32_t flag = flagOfModifierKey(sym);
    if (type == XI_RawKeyPress) {
      if (!flag) {
        deliver(platform::kKeyDownMask);
      } else if (modifiersDown_.emplace(detail, flag).second) {
        deliver(platform::kFlagsChangedMask);
      }
    } else if (type == XI_RawKeyRelease && flag) {
      // Some tools send a release twice; one for a key that is not down means nothing.
      if (modifiersDown_.erase(detail)) deliver(platform::kFlagsChangedMask);
    }
  }

  // Drags are read from the pointer itself while the left button is down: a
  // drag source grabs the pointer, and raw motion does not reach us then.
  bool pointer(int& x, int& y, unsigned& mask) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    return XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
  }

  void followDrag() {
    bool wanted = false;
    for (const auto& [handle, monitor] : monitors_) wanted |= (monitor.mask & platform::kLeftMouseDraggedMask) != 0;
    unsigned mask = 0;
    if (!wanted || dragTimer_ || !pointer(dragX_, dragY_, mask)) return;
    dragTimer_ = g_timeout_add(30, &X11EventMonitors::dragTick, this);
  }

  static gboolean dragTick(gpointer data) {
    auto* self = static_cast<X11EventMonitors*>(data);
    int x = 0, y = 0;
    unsigned mask = 0;
    if (!self->display_ || !self->pointer(x, y, mask) || !(mask & Button1Mask)) {
      self->dragTimer_ = 0;
      return G_SOURCE_REMOVE;
    }
    if (std::abs(x - self->dragX_) + std::abs(y - self->dragY_) > 3) {
      self->dragX_ = x;
      self->dragY_ = y;
      self->deliver(platform::kLeftMouseDraggedMask);
    }
    return G_SOURCE_CONTINUE;
  }

  void deliver(std::uint64_t type) {
    std::uint32_t flags = 0;
    for (const auto& [keycode, flag] : modifiersDown_) flags |= flag;
    auto monitors = monitors_;  // a handler may add or remove monitors
    for (auto& [handle, monitor] : monitors) {
      if (monitor.mask & type) monitor.handler({type, flags});
    }
  }

  Display* display_ = nullptr;
  int xiOpcode_ = 0;
  guint watch_ = 0;
  std::map<Handle, Monitor> monitors_;
  std::map<int, std::uint32_t> modifiersDown_;
  guint dragTimer_ = 0;
  int dragX_ = 0, dragY_ = 0;
  Handle next_ = 0;
};

}  // namespace

std::shared_ptr<platform::EventMonitors> makeX11EventMonitors() { return std::make_shared<X11EventMonitors>(); }

}  // namespace linux_platform
