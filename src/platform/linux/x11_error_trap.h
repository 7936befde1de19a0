#pragma once
// Windows of other clients vanish at any moment; the errors their requests
// then cause must not end the process (Xlib's default handler exits).

#include <X11/Xlib.h>

namespace linux_platform {

// Ignores every X error on `display` while it lives. Main thread only: the
// error handler is process-wide.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(&X11ErrorTrap::ignore);
  }
  ~X11ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

 private:
  static int ignore(Display*, XErrorEvent*) { return 0; }
  Display* display_;
  XErrorHandler previous_;
};

}  // namespace linux_platform
