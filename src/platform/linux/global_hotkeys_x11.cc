// System-wide shortcuts on X11: passive key grabs on the root window of GDK's
// own display, one per lock-key combination so Caps Lock and Num Lock do not
// matter. A combination another client holds fails with BadAccess.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/linux/mac_keycodes.h"

namespace linux_platform {
namespace {

unsigned xModifiers(std::uint32_t carbon) {
  unsigned mods = 0;
  if (carbon & 0x0100) mods |= Mod4Mask;  // Command: the Super key
  if (carbon & 0x0200) mods |= ShiftMask;
  if (carbon & 0x0800) mods |= Mod1Mask;  // Option: Alt
  if (carbon & 0x1000) mods |= ControlMask;
  return mods;
}

class X11GlobalHotkeys final : public platform::GlobalHotkeyService {
 public:
  ~X11GlobalHotkeys() override {
    if (gdkDisplay_) gdk_window_remove_filter(nullptr, &X11GlobalHotkeys::filter, this);
  }

  int registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t carbonModifiers) override {
    if (!connect()) return -1;
    auto keycode = xKeycodeForMacKey(keyCode);
    if (!keycode) return -2;
    Grab grab{*keycode, xModifiers(carbonModifiers)};
    gdk_x11_display_error_trap_push(gdkDisplay_);
    for (unsigned lock : lockVariants()) {
      XGrabKey(xdisplay_, static_cast<int>(grab.keycode), grab.modifiers | lock, root_, False, GrabModeAsync,
               GrabModeAsync);
    }
    XSync(xdisplay_, False);
    int status = gdk_x11_display_error_trap_pop(gdkDisplay_);
    if (status != 0) {
      ungrab(grab);
      return status;
    }
    grabs_[id] = grab;
    return 0;
  }

  void unregisterHotkey(std::uint32_t id) override {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    ungrab(it->second);
    grabs_.erase(it);
  }

 private:
  struct Grab {
    unsigned keycode;
    unsigned modifiers;
  };

  // GDK's display opens with the application, after this object is made.
  bool connect() {
    if (xdisplay_) return true;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    gdkDisplay_ = display;
    xdisplay_ = GDK_DISPLAY_XDISPLAY(display);
    root_ = DefaultRootWindow(xdisplay_);
    // A held key repeats presses without fake releases.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(xdisplay_, True, &supported);
    numLock_ = numLockMask();
    gdk_window_add_filter(nullptr, &X11GlobalHotkeys::filter, this);
    return true;
  }

  std::vector<unsigned> lockVariants() const { return {0, LockMask, numLock_, LockMask | numLock_}; }

  void ungrab(const Grab& grab) {
    gdk_x11_display_error_trap_push(gdkDisplay_);
    for (unsigned lock : lockVariants()) XUngrabKey(xdisplay_, static_cast<int>(grab.keycode), grab.modifiers | lock, root_);
    XSync(xdisplay_, False);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay_);
  }

  unsigned numLockMask() const {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(xdisplay_);
    KeyCode numLock = XKeysymToKeycode(xdisplay_, XK_Num_Lock);
    for (int modifier = 0; map && numLock && modifier < 8; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) mask = 1u << modifier;
      }
    }
    if (map) XFreeModifiermap(map);
    return mask;
  }

  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalHotkeys*>(data);
    auto* event = static_cast<XEvent*>(raw);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != self->root_) {
      return GDK_FILTER_CONTINUE;
    }
    const unsigned state = event->xkey.state & ~(LockMask | self->numLock_);
    for (const auto& [id, grab] : self->grabs_) {
      if (grab.keycode != event->xkey.keycode) continue;
      // A release may come with other modifier state than its press: match by key alone.
      bool pressed = event->type == KeyPress;
      if (pressed && (state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != grab.modifiers) continue;
      if (self->onEvent) self->onEvent(id, pressed);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkDisplay* gdkDisplay_ = nullptr;
  Display* xdisplay_ = nullptr;
  Window root_ = 0;
  unsigned numLock_ = 0;
  std::map<std::uint32_t, Grab> grabs_;
};

}  // namespace

std::shared_ptr<platform::GlobalHotkeyService> makeX11GlobalHotkeys() { return std::make_shared<X11GlobalHotkeys>(); }

}  // namespace linux_platform
