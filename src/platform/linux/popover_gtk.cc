// The tray's popover: an undecorated, dark GTK window without taskbar entry,
// kept above the others, placed beside the tray icon. The web view inside is
// the drop target for files: the drag's text/uri-list is read while the drag
// moves (so a drag without usable files is refused at once) and again at the
// drop; other drags are refused and never reach the page.

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "base/main_thread.h"
#include "platform/linux/gtk_widget_owner.h"
#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

// Builds one window and reuses it: closing hides it, and the destructor destroys it. The drag
// handlers share the state of one drag. The first motion asks for the file list, the answer
// arrives in dataReceived and is kept in dragUsable_, and later motions reply from that. A leave
// clears this state even before a drop, so a drop is tracked apart in dropping_ and ends in the
// same dataReceived. Drags are handled once setContentView has attached the handlers to the view.
constexpr int kWidth = 340;
constexpr int kHeight = 420;

class GtkPopover final : public platform::Popover {
 public:
  GtkPopover() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "Quillet");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_default_size(window, kWidth, kHeight);
    // A window that cannot be resized takes its size from what it requests, so the default size
    // alone would not hold it at 340 by 420.
    gtk_widget_set_size_request(window_, kWidth, kHeight);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    setWindowBackground(window_, "#1c1c1e");

    // This runs before GTK's own handler, which passes keys to the focused view. Escape reaches
    // the page only if onEscape is unset or returns false.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) {
                       auto* p = static_cast<GtkPopover*>(self);
                       return event->keyval == GDK_KEY_Escape && p->onEscape && p->onEscape() ? TRUE : FALSE;
                     }),
                     this);
    // Returning TRUE keeps GTK from destroying the window, so showNear can show it again. onClosed
    // is reported here but not by close().
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                       gtk_widget_hide(w);
                       auto* p = static_cast<GtkPopover*>(self);
                       if (p->onClosed) p->onClosed();
                       return TRUE;
                     }),
                     this);
  }

  ~GtkPopover() override {
    // The view may have gone first (its owner destroys it); then content_ is null.
    if (content_) {
      g_signal_handlers_disconnect_by_data(content_, this);
      // Without this, GObject would write null into content_ after this object is gone, when the
      // view is destroyed later.
      g_object_remove_weak_pointer(G_OBJECT(content_), reinterpret_cast<gpointer*>(&content_));
    }
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }

  void setContentView(platform::WebView& view) override {
    GtkWidget* widget = gtkWidgetOf(view);
    // The first view stays: later calls do nothing while it exists. Once it is destroyed, the weak
    // pointer resets content_ and another view can be set.
    if (!widget || content_) return;
    content_ = widget;
    g_object_add_weak_pointer(G_OBJECT(content_), reinterpret_cast<gpointer*>(&content_));
    gtk_container_add(GTK_CONTAINER(window_), widget);
    // Our handlers run before the view's own and end the signal, so the page
    // never sees file drags as its own drops.
    g_signal_connect(widget, "drag-motion", G_CALLBACK(&GtkPopover::dragMotion), this);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(&GtkPopover::dragLeave), this);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(&GtkPopover::dragDrop), this);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(&GtkPopover::dataReceived), this);
  }

  void showNear(platform::ScreenPoint anchor) override {
    DCHECK_ON_MAIN_THREAD();
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, anchor.x, anchor.y);
    // Used when no monitor is reported: an area exactly as large as the popover, at the screen's
    // origin.
    GdkRectangle area{0, 0, kWidth, kHeight};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    const platform::ScreenPoint origin =
        platform::popoverOrigin(anchor, {area.x, area.y, area.width, area.height}, kWidth, kHeight);
    gtk_window_move(GTK_WINDOW(window_), origin.x, origin.y);
    gtk_widget_show_all(window_);
    GdkWindow* gdkWindow = gtk_widget_get_window(window_);
    // The X server is asked for the time only after the window is shown, since it needs an
    // existing GdkWindow. Window managers compare this time with the user's last action and may
    // refuse focus to a window with an old or missing one.
    const guint32 time =
        gdkWindow && GDK_IS_X11_WINDOW(gdkWindow) ? gdk_x11_get_server_time(gdkWindow) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    if (content_) gtk_widget_grab_focus(content_);
  }

  void close() override { gtk_widget_hide(window_); }
  bool isShown() const override { return gtk_widget_get_visible(window_); }

  bool containsPointer() const override {
    if (!isShown()) return false;
    const platform::ScreenPoint at = pointer();
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // The right and bottom edges lie outside: with x 100 and width 340, the columns 100 to 439
    // count and 440 does not.
    return at.x >= x && at.x < x + width && at.y >= y && at.y < y + height;
  }

  platform::ScreenPoint pointer() const override {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    platform::ScreenPoint at;
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &at.x, &at.y);
    return at;
  }

 private:
  static GdkAtom uriList() { return gdk_atom_intern_static_string("text/uri-list"); }

  // Returning TRUE claims the drag in every case. While the file list is still on its way, motions
  // send no status; dataReceived sends the first one.
  static gboolean dragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<GtkPopover*>(data);
    if (context != self->drag_) {
      // A new drag: read its files once, then answer from what they were.
      self->drag_ = context;
      self->dragKnown_ = false;
      // Atoms are interned, so equal names are equal pointers and g_list_find can compare them
      // directly.
      if (!g_list_find(gdk_drag_context_list_targets(context), uriList())) {
        self->dragKnown_ = true;
        self->dragUsable_ = false;
      } else {
        gtk_drag_get_data(widget, context, uriList(), time);
        return TRUE;
      }
    }
    if (self->dragKnown_) gdk_drag_status(context, self->dragUsable_ ? GDK_ACTION_COPY : GdkDragAction(0), time);
    return TRUE;
  }

  static void dragLeave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<GtkPopover*>(data);
    // This signal has no return value that could end it, unlike drag-motion and drag-drop, so it
    // is stopped by name.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends a leave right before a drop too; the drop reads the files again.
    if (self->dragUsable_ && self->onDragExit) self->onDragExit();
    // Forgetting the drag makes a late answer go unused, and makes the same drag count as new when
    // it comes back, with another onDragEnter.
    self->drag_ = nullptr;
    self->dragKnown_ = false;
    self->dragUsable_ = false;
  }

  // TRUE takes charge of the drop, which then has to end in gtk_drag_finish: here for drags
  // without a file list, otherwise in dataReceived.
  static gboolean dragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<GtkPopover*>(data);
    if (!g_list_find(gdk_drag_context_list_targets(context), uriList())) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      return TRUE;
    }
    self->dropping_ = context;
    gtk_drag_get_data(widget, context, uriList(), time);
    return TRUE;
  }

  static void dataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto* self = static_cast<GtkPopover*>(data);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const auto paths = droppedLocalPaths(selection);
    // The drop is checked first and decided by onDrop alone; what onDragEnter said earlier plays
    // no part. A missing onDrop finishes the drop as failed.
    if (context == self->dropping_) {
      self->dropping_ = nullptr;
      const bool ok = self->onDrop && self->onDrop(paths);
      gtk_drag_finish(context, ok, FALSE, time);
      return;
    }
    // The drag left, or another one replaced it, before its files arrived.
    if (context != self->drag_) return;
    self->dragKnown_ = true;
    // onDragExit follows only if this is true, so a refused drag gets no exit call.
    self->dragUsable_ = self->onDragEnter && self->onDragEnter(paths);
    gdk_drag_status(context, self->dragUsable_ ? GDK_ACTION_COPY : GdkDragAction(0), time);
  }

  GtkWidget* window_;
  GtkWidget* content_ = nullptr;
  // Both contexts serve only to recognise a drag by its address; no reference is held and nothing
  // is read through them.
  GdkDragContext* drag_ = nullptr;
  GdkDragContext* dropping_ = nullptr;
  // False while the answer for drag_ is awaited; dragUsable_ counts for the status only once this
  // is true.
  bool dragKnown_ = false;
  bool dragUsable_ = false;
};

}  // namespace

std::unique_ptr<platform::Popover> makeGtkPopover() { return std::make_unique<GtkPopover>(); }

}  // namespace linux_platform
