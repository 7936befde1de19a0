// The PRIMARY selection through GTK's clipboard, asked without a nested main
// loop: the request answers through a callback, and a timer ends the wait for
// an owner that does not answer.
//
// Whether the owner belongs to the front application is told by the X client
// that created its window: the server hands each client its own range of
// resource ids, so two windows share the bits above the resource mask exactly
// when one connection made both. That holds for applications that never set
// _NET_WM_PID, and for the hidden windows toolkits own selections with.
//
// Terminals and Electron editors keep owning PRIMARY after their highlight is
// gone, so a selection counts only when it was made after the front window
// became active: one made before the user left the window and came back is
// not taken for an instruction's text. Both times are the server's, read from
// XFixes and root property events on a connection of our own.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <memory>

#include "base/main_thread.h"
#include "platform/linux/linux_platform.h"
#include "platform/primary_selection.h"

// Last: it defines min and max as macros. The resource mask lives in Xlib's own display record.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace linux_platform {
namespace {

struct PendingRead {
  std::function<void(std::optional<std::string>)> done;
  guint timer = 0;

  void finish(std::optional<std::string> text) {
    if (!done) return;
    if (timer) g_source_remove(timer);
    timer = 0;
    auto callback = std::move(done);
    done = nullptr;
    callback(std::move(text));
  }
};

class X11PrimarySelection final : public platform::PrimarySelection {
 public:
  ~X11PrimarySelection() override {
    if (watchSource_) g_source_remove(watchSource_);
    if (watch_) XCloseDisplay(watch_);
  }

  void read(const platform::RunningApplication& application, double timeoutSeconds,
            std::function<void(std::optional<std::string>)> done) override {
    DCHECK_ON_MAIN_THREAD();
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || !application.window || !watch()) {
      done(std::nullopt);
      return;
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const Window owner = XGetSelectionOwner(xdisplay, XA_PRIMARY);
    const XID clientBits = ~xdisplay->resource_mask;
    XSync(watch_, False);
    readEvents();
    if (owner == None || (owner & clientBits) != (application.window & clientBits) || primaryTaken_ < activated_) {
      done(std::nullopt);
      return;
    }
    // Shared by the clipboard callback and the timer; the later one finds it done.
    auto* pending = new std::shared_ptr<PendingRead>(std::make_shared<PendingRead>());
    (*pending)->done = std::move(done);
    auto* forTimer = new std::shared_ptr<PendingRead>(*pending);
    (*pending)->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(timeoutSeconds * 1000),
        [](gpointer data) -> gboolean {
          auto read = *static_cast<std::shared_ptr<PendingRead>*>(data);
          read->timer = 0;
          read->finish(std::nullopt);
          return G_SOURCE_REMOVE;
        },
        forTimer, [](gpointer data) { delete static_cast<std::shared_ptr<PendingRead>*>(data); });
    gtk_clipboard_request_text(
        gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<std::shared_ptr<PendingRead>> read(static_cast<std::shared_ptr<PendingRead>*>(data));
          (*read)->finish(text ? std::optional<std::string>(text) : std::nullopt);
        },
        pending);
  }

 private:
  // The connection that hears who takes PRIMARY and when the active window changes.
  bool watch() {
    if (watch_) return true;
    if (watchFailed_) return false;
    watchFailed_ = true;
    GdkDisplay* display = gdk_display_get_default();
    watch_ = XOpenDisplay(DisplayString(GDK_DISPLAY_XDISPLAY(display)));
    int errorBase = 0;
    if (!watch_ || !XFixesQueryExtension(watch_, &fixesEventBase_, &errorBase)) {
      g_printerr("Quillet: no XFixes on this display; the PRIMARY selection is not read\n");
      if (watch_) XCloseDisplay(watch_);
      watch_ = nullptr;
      return false;
    }
    const Window root = DefaultRootWindow(watch_);
    activeWindow_ = XInternAtom(watch_, "_NET_ACTIVE_WINDOW", False);
    XFixesSelectSelectionInput(watch_, root, XA_PRIMARY, XFixesSetSelectionOwnerNotifyMask);
    XSelectInput(watch_, root, PropertyChangeMask);
    XSync(watch_, False);
    watchSource_ = g_unix_fd_add(
        ConnectionNumber(watch_), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
          static_cast<X11PrimarySelection*>(self)->readEvents();
          return G_SOURCE_CONTINUE;
        },
        this);
    watchFailed_ = false;
    return true;
  }

  void readEvents() {
    while (XPending(watch_) > 0) {
      XEvent event;
      XNextEvent(watch_, &event);
      if (event.type == fixesEventBase_ + XFixesSelectionNotify) {
        primaryTaken_ = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event).selection_timestamp;
      } else if (event.type == PropertyNotify && event.xproperty.atom == activeWindow_) {
        activated_ = event.xproperty.time;
      }
    }
  }

  Display* watch_ = nullptr;
  bool watchFailed_ = false;
  guint watchSource_ = 0;
  int fixesEventBase_ = 0;
  Atom activeWindow_ = None;
  // Server times; both 0 until seen, so a selection older than the app counts.
  Time primaryTaken_ = 0;
  Time activated_ = 0;
};

}  // namespace

std::shared_ptr<platform::PrimarySelection> makeX11PrimarySelection() {
  return std::make_shared<X11PrimarySelection>();
}

}  // namespace linux_platform
