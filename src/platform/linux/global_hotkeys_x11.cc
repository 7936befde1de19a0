// System-wide shortcuts on X11: passive key grabs on the root window of GDK's
// own display, one per lock-key combination so Caps Lock and Num Lock do not
// matter. A combination another client holds fails with BadAccess. The key
// grabbed is the one that types the shortcut's character on the layout in
// use, found again whenever the keymap or the active group changes.
//
// While a shortcut is held, its grab is active and every key event comes to
// us. releaseKeyboard() ends that grab; the held key's release then goes to
// the focused window, so it is also read from XInput2 raw events, on a
// connection of our own that watches them from the start (selecting them
// only then could miss a quick release). Each repeat of the held key takes
// the grab again (the server activates passive grabs on repeats too); it is
// ended again at once, so the repeats stay ours and the keyboard does not.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>
#include <set>
#include <vector>

#include "base/main_thread.h"
#include "platform/hotkey_matcher.h"
#include "platform/linux/layout_keys.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_modifiers.h"

namespace linux_platform {
namespace {

class X11GlobalHotkeys final : public platform::GlobalHotkeyService {
 public:
  ~X11GlobalHotkeys() override {
    while (!registrations_.empty()) unregisterHotkey(registrations_.begin()->first);
    if (gdkDisplay_) gdk_window_remove_filter(nullptr, &X11GlobalHotkeys::filter, this);
    if (regrabIdle_) g_source_remove(regrabIdle_);
    if (rawWatch_) g_source_remove(rawWatch_);
    if (raw_) XCloseDisplay(raw_);
  }

  int registerHotkey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
    DCHECK_ON_MAIN_THREAD();
    if (!connect()) return -1;
    unregisterHotkey(id);
    auto key = layoutKeyForStoredKey(xdisplay_, keyCode);
    if (!key) return -2;
    const Registration registration{keyCode, key->keycode, xMaskForShortcut(modifiers)};
    if (int status = grab(registration.keycode, registration.modifiers); status != 0) return status;
    registrations_[id] = registration;
    matcher_.add(id, registration.keycode, registration.modifiers);
    return 0;
  }

  void unregisterHotkey(std::uint32_t id) override {
    DCHECK_ON_MAIN_THREAD();
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return;
    if (it->second.keycode) ungrab(it->second.keycode, it->second.modifiers);
    matcher_.remove(id);
    registrations_.erase(it);
  }

  void releaseKeyboard() override {
    DCHECK_ON_MAIN_THREAD();
    const auto held = matcher_.heldKeys();
    if (!xdisplay_ || held.empty()) return;
    ungrabKeyboard();
    ungrabbed_.insert(held.begin(), held.end());
  }

 private:
  struct Registration {
    std::uint32_t macKey;
    unsigned keycode;  // 0 while the layout has no key for it or another client holds it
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
    // Keymap and group changes, added to what GDK selects (only these bits change).
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(xdisplay_, &opcode, &xkbEventBase_, &error, &major, &minor)) {
      const unsigned long keymap = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(xdisplay_, XkbUseCoreKbd, keymap, keymap);
      XkbSelectEventDetails(xdisplay_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    }
    gdk_window_add_filter(nullptr, &X11GlobalHotkeys::filter, this);
    openRawReleases();
    return true;
  }

  void openRawReleases() {
    raw_ = XOpenDisplay(DisplayString(xdisplay_));
    int event = 0, error = 0, major = 2, minor = 2;
    if (!raw_ || !XQueryExtension(raw_, "XInputExtension", &xiOpcode_, &event, &error) ||
        XIQueryVersion(raw_, &major, &minor) != Success) {
      g_printerr("Quillet: no XInput2; a shortcut held while keys are synthesised may miss its release\n");
      if (raw_) XCloseDisplay(raw_);
      raw_ = nullptr;
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(raw_, DefaultRootWindow(raw_), &mask, 1);
    XSync(raw_, False);
    GIOChannel* channel = g_io_channel_unix_new(ConnectionNumber(raw_));
    rawWatch_ = g_io_add_watch(channel, G_IO_IN, &X11GlobalHotkeys::rawReadable, this);
    g_io_channel_unref(channel);
  }

  // Synchronously: keys synthesised next go through other connections, and
  // the server orders requests only within one connection.
  void ungrabKeyboard() {
    XUngrabKeyboard(xdisplay_, CurrentTime);
    XSync(xdisplay_, False);
  }

  std::vector<unsigned> lockVariants() const { return {0, LockMask, numLock_, LockMask | numLock_}; }

  int grab(unsigned keycode, unsigned modifiers) {
    gdk_x11_display_error_trap_push(gdkDisplay_);
    for (unsigned lock : lockVariants()) {
      XGrabKey(xdisplay_, static_cast<int>(keycode), modifiers | lock, root_, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(xdisplay_, False);
    const int status = gdk_x11_display_error_trap_pop(gdkDisplay_);
    if (status != 0) ungrab(keycode, modifiers);
    return status;
  }

  void ungrab(unsigned keycode, unsigned modifiers) {
    gdk_x11_display_error_trap_push(gdkDisplay_);
    for (unsigned lock : lockVariants()) XUngrabKey(xdisplay_, static_cast<int>(keycode), modifiers | lock, root_);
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

  // One change of layout brings several notifications: the keys are found
  // again once they are all in. A press still down keeps its old key, so its
  // release is still credited.
  void scheduleRegrab() {
    if (!regrabIdle_) regrabIdle_ = g_idle_add(&X11GlobalHotkeys::onRegrab, this);
  }

  static gboolean onRegrab(gpointer data) {
    auto* self = static_cast<X11GlobalHotkeys*>(data);
    self->regrabIdle_ = 0;
    self->regrab();
    return G_SOURCE_REMOVE;
  }

  void regrab() {
    const unsigned numLock = numLockMask();
    std::map<std::uint32_t, unsigned> moved;  // id -> its new key
    for (auto& [id, registration] : registrations_) {
      auto key = layoutKeyForStoredKey(xdisplay_, registration.macKey);
      const unsigned keycode = key ? key->keycode : 0;
      if (keycode == registration.keycode && numLock == numLock_) continue;
      if (registration.keycode) ungrab(registration.keycode, registration.modifiers);
      moved[id] = keycode;
    }
    numLock_ = numLock;
    for (auto [id, keycode] : moved) {
      Registration& registration = registrations_[id];
      registration.keycode = keycode && grab(keycode, registration.modifiers) == 0 ? keycode : 0;
      if (keycode && !registration.keycode) {
        g_printerr("Quillet: after the keyboard change, another application holds a shortcut's key\n");
      }
      matcher_.add(id, registration.keycode, registration.modifiers);
    }
  }

  void report(std::uint32_t id, bool pressed) {
    if (onEvent) onEvent(id, pressed);
  }

  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalHotkeys*>(data);
    auto* event = static_cast<XEvent*>(raw);
    if (event->type == MappingNotify) {
      self->scheduleRegrab();
      return GDK_FILTER_CONTINUE;
    }
    if (self->xkbEventBase_ && event->type == self->xkbEventBase_) {
      const auto* xkb = reinterpret_cast<const XkbEvent*>(event);
      const bool groupChanged = xkb->any.xkb_type == XkbStateNotify && (xkb->state.changed & XkbGroupStateMask) != 0;
      if (groupChanged || xkb->any.xkb_type == XkbNewKeyboardNotify || xkb->any.xkb_type == XkbMapNotify) {
        self->scheduleRegrab();
      }
      return GDK_FILTER_CONTINUE;
    }
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != self->root_) {
      return GDK_FILTER_CONTINUE;
    }
    const unsigned keycode = event->xkey.keycode;
    const bool pressed = event->type == KeyPress;
    if (pressed && self->ungrabbed_.count(keycode)) {
      // A repeat of a key we let go of takes the grab again: the repeat stays
      // ours (it must not reach the window), the keyboard does not.
      self->ungrabKeyboard();
    } else {
      self->ungrabbed_.erase(keycode);  // its release comes here now
    }
    auto id =
        pressed ? self->matcher_.press(keycode, event->xkey.state & kXChordMasks) : self->matcher_.release(keycode);
    if (!id) return GDK_FILTER_CONTINUE;
    self->report(*id, pressed);
    return GDK_FILTER_REMOVE;
  }

  static gboolean rawReadable(GIOChannel*, GIOCondition, gpointer data) {
    auto* self = static_cast<X11GlobalHotkeys*>(data);
    while (XPending(self->raw_)) {
      XEvent event;
      XNextEvent(self->raw_, &event);
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != self->xiOpcode_ || !XGetEventData(self->raw_, cookie)) {
        continue;
      }
      const auto keycode = static_cast<unsigned>(static_cast<XIRawEvent*>(cookie->data)->detail);
      XFreeEventData(self->raw_, cookie);
      // Only keys whose grab we ended: any other release comes through the grab.
      if (cookie->evtype != XI_RawKeyRelease || !self->ungrabbed_.erase(keycode)) continue;
      if (auto id = self->matcher_.release(keycode)) self->report(*id, false);
    }
    return G_SOURCE_CONTINUE;
  }

  GdkDisplay* gdkDisplay_ = nullptr;
  Display* xdisplay_ = nullptr;
  Window root_ = 0;
  unsigned numLock_ = 0;
  int xkbEventBase_ = 0;
  guint regrabIdle_ = 0;
  std::map<std::uint32_t, Registration> registrations_;
  platform::HotkeyMatcher matcher_;  // X keycodes and modifier masks
  std::set<unsigned> ungrabbed_;     // held keys whose grab releaseKeyboard() ended
  Display* raw_ = nullptr;
  int xiOpcode_ = 0;
  guint rawWatch_ = 0;
};

}  // namespace

std::shared_ptr<platform::GlobalHotkeyService> makeX11GlobalHotkeys() { return std::make_shared<X11GlobalHotkeys>(); }

}  // namespace linux_platform
