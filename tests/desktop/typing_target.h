#pragma once
// For the desktop tests and the delivery benchmark: the text they type
// (about 1000 characters of everything a dictation may contain), the moment
// the target window has the keyboard, and waiting for the window manager.

#include <X11/Xlib.h>
#include <glib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main_loop.h"

namespace typing_text {

// About 1000 characters of everything a dictation may contain.
inline std::u16string mixed() {
  const char* pieces =
      "Hello, world! The quick brown fox (42 + 7 = 49) jumps; \"quotes\" & <tags> ~ `code` @ #1 ^ $5 | a\\b.\n"
      "Café, naïve façade, Ångström, São Paulo, Œuvre, ñandú, straße, żółć, čeština, ħ.\t"
      "Привет, мир! Съешь же ещё этих мягких булок.\n"
      "日本語のテキスト、中文输入法、한국어 문장。"
      "Emoji: 😀🎉👍🏽❤️🚀 and math ∑∫√∞≠≤.\n";
  gunichar2* converted = g_utf8_to_utf16(pieces, -1, nullptr, nullptr, nullptr);
  const std::u16string unit(reinterpret_cast<const char16_t*>(converted));
  g_free(converted);
  std::u16string all;
  for (std::size_t points = 0, i = 0; points < 1000; ++points, i = (i + 1) % unit.size()) {
    all += unit[i];
    if ((unit[i] & 0xFC00) == 0xD800) all += unit[++i];
  }
  return all;
}

inline std::string utf8(const std::u16string& text) {
  gchar* converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()), static_cast<glong>(text.size()),
                                     nullptr, nullptr, nullptr);
  std::string out(converted ? converted : "");
  g_free(converted);
  return out;
}

inline std::string readFile(const std::string& path) {
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &length, nullptr)) return {};
  std::string out(bytes, length);
  g_free(bytes);
  return out;
}

// Whether the keyboard focus is in `toplevel` (or a window inside it). The
// window manager names the active window before the client takes the focus.
inline bool hasKeyboardFocus(Display* display, Window toplevel) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  for (Window window = focus; window > PointerRoot;) {
    if (window == toplevel) return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    window = parent;
  }
  return false;
}

// Waits until the window manager has handled everything sent to it so far:
// typing remaps keys, and openbox reloads its keymap for every remap. It
// answers a request for frame extents only after those.
inline bool waitForWindowManager(Display* display, double seconds = 60) {
  const Window root = DefaultRootWindow(display);
  const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, probe, PropertyChangeMask);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = probe;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  bool answered = false;
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  while (!answered && g_get_monotonic_time() < end) {
    while (!answered && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      answered = event.type == PropertyNotify && event.xproperty.window == probe && event.xproperty.atom == extents;
    }
    if (!answered) g_usleep(5000);
  }
  XDestroyWindow(display, probe);
  XSync(display, False);
  return answered;
}

}  // namespace typing_text
