// The PRIMARY selection through GTK's clipboard, asked without a nested main
// loop: the request answers through a callback, and a timer ends the wait for
// an owner that does not answer. Whether the owner belongs to the front
// application is told by the X client that created its window: the server
// hands each client its own range of resource ids, so two windows share the
// bits above the resource mask exactly when one connection made both. That
// holds for applications that never set _NET_WM_PID, and for the hidden
// windows toolkits own selections with.

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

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
  void read(const platform::RunningApplication& application, double timeoutSeconds,
            std::function<void(std::optional<std::string>)> done) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || !application.window) {
      done(std::nullopt);
      return;
    }
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const Window owner = XGetSelectionOwner(xdisplay, XA_PRIMARY);
    const XID clientBits = ~xdisplay->resource_mask;
    if (owner == None || (owner & clientBits) != (application.window & clientBits)) {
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
};

}  // namespace

std::shared_ptr<platform::PrimarySelection> makeX11PrimarySelection() { return std::make_shared<X11PrimarySelection>(); }

}  // namespace linux_platform
