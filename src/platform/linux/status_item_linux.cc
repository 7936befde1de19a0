// The tray icon on Linux desktops. First choice is a StatusNotifierItem on the
// session bus (KDE Plasma, XFCE, Cinnamon, MATE, LXQt, GNOME's AppIndicator
// extension), registered with the StatusNotifierWatcher whenever one is
// there; while none is, an XEmbed icon (GtkStatusIcon) where a system tray
// manager owns its selection; otherwise no icon and one line in the log.
//
// The status menu goes to the host as a com.canonical.dbusmenu description
// (libdbusmenu-glib's server at /MenuBar): XFCE's tray and GNOME's
// AppIndicator extension show menus only that way and never send
// ContextMenu. Each time the host opens it (AboutToShow), the app refreshes
// the model and the labels, check marks and enabled states are copied again.
// Hosts that send ContextMenu instead get the app's own GTK menu at the click.
//
// The icons are drawn with Cairo at the sizes panels use; IconName carries a
// theme name only when the theme has it.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/main_thread.h"
#include "platform/linux/linux_platform.h"
#include "platform/modifiers.h"

namespace linux_platform {
namespace {

// The watcher's bus name doubles as its interface name in the registration call, so the two
// arguments there are the same constant.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kThemeIcon = "quillet-symbolic";
// The path appears twice: the dbusmenu server is created at it and the item's Menu property hands
// it to the host. Both use this constant, so a host that reads the property finds the menu.
constexpr const char* kMenuPath = "/MenuBar";
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

// GDBus checks incoming calls and property reads against this description before they reach
// methodCall or getProperty. A property added here also needs a value of the declared type from
// getProperty, whose last line answers with a string.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The waveform: seven rounded bars in the 16 × 16 square at (0, 1) of an 18 ×
// 18 canvas, and the dot in the 7 × 7 square at its lower right.
cairo_surface_t* drawIcon(const platform::StatusIcon& icon, int size) {
  // The caller owns the returned surface and destroys it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // The drawing below is in units of the 18 × 18 canvas. At size 36 the scale is 2, so a bar 1.6
  // units wide becomes 3.2 pixels wide.
  const double scale = size / 18.0;
  cairo_scale(cr, scale, scale);
  constexpr double kHeights[] = {4, 8, 13, 16, 11, 7, 4};
  constexpr double kBar = 1.6;
  // A mid grey reads on light and dark panels alike.
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
  cairo_set_line_width(cr, kBar);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < 7; ++i) {
    // Seven bars have six gaps, so 13 / 6 spreads the centres evenly from 1.5 to 14.5; the middle
    // bar (i = 3) lands at x = 8.
    const double x = 1.5 + i * (13.0 / 6.0);
    // The round caps add half a bar width at each end, so the line is drawn shorter by kBar. The
    // tallest bar gives half = 7.2: a line from 1.8 to 16.2, which the caps extend to 1 and 17,
    // exactly 16 high.
    const double half = (kHeights[i] - kBar) / 2;
    cairo_move_to(cr, x, 9 - half);
    cairo_line_to(cr, x, 9 + half);
  }
  cairo_stroke(cr);
  // Stroking has cleared the path, so the arc starts a new one. Its centre is 14.5 and its radius
  // 3.5, which fills 11 to 18 in both directions and paints over the ends of the last bars.
  if (icon.dot) {
    cairo_set_source_rgb(cr, icon.dot->red, icon.dot->green, icon.dot->blue);
    cairo_arc(cr, 11 + 3.5, 11 + 3.5, 3.5, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  // Pending drawing must reach the pixel memory before pixmaps() reads it directly.
  cairo_surface_flush(surface);
  return surface;
}

// A click that arrives over D-Bus carries a position but no modifier keys, so click() asks the
// keyboard for its state at that moment, for both kinds of icon. Without a display the answer is
// no modifiers.
std::uint32_t currentModifierFlags() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return 0;
  const guint state = gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display));
  std::uint32_t flags = 0;
  if (state & GDK_SHIFT_MASK) flags |= platform::kShiftFlag;
  if (state & GDK_CONTROL_MASK) flags |= platform::kControlFlag;
  if (state & GDK_MOD1_MASK) flags |= platform::kAltFlag;
  if (state & GDK_SUPER_MASK) flags |= platform::kCommandFlag;
  return flags;
}

// Each X screen has its own tray selection: screen 0 gives "_NET_SYSTEM_TRAY_S0". A tray manager
// holds it while it runs, so an owner means somebody can embed an icon. On a display that is not
// X11 the answer is no, before any Xlib call is made.
bool trayManagerPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

// Moves between three states: registered with a watcher (registered_), shown through XEmbed
// (xembed_ set), or neither. Bus callbacks drive the changes: watcherAppeared starts a
// registration, registered() ends it, and watcherVanished goes back to fallBack(). The latest icon
// is kept in icon_, so whichever way of showing it comes next can draw it.
class LinuxStatusItem final : public platform::StatusItem {
 public:
  LinuxStatusItem() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) {
      fallBack();
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &LinuxStatusItem::methodCall, &LinuxStatusItem::getProperty, nullptr, {}};
    // The object is exported before the name is requested and the watcher looked for, because a
    // host may read the properties as soon as it hears of the item. The callbacks receive this
    // object as a plain pointer, so the destructor has to undo each of these steps.
    objectId_ =
        g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The process id keeps two running instances apart: process 4321 asks for
    // "org.kde.StatusNotifierItem-4321-1".
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    ownerId_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                            nullptr);
    // The watch reports the present state first, then each change. With no watcher at the start,
    // watcherVanished runs and tries XEmbed; a watcher that starts or restarts later leads to a
    // new registration.
    watchId_ =
        g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &LinuxStatusItem::watcherAppeared,
                                       &LinuxStatusItem::watcherVanished, this, nullptr);
  }

  ~LinuxStatusItem() override {
    // The watch ends first so that no watcher callback can start another registration during
    // teardown. A registration still waiting is cancelled, and its callback then returns without
    // touching this object. The bus connection goes last because the steps above use it.
    if (watchId_) g_bus_unwatch_name(watchId_);
    if (ownerId_) g_bus_unown_name(ownerId_);
    if (objectId_) g_dbus_connection_unregister_object(bus_, objectId_);
    if (cancel_) g_cancellable_cancel(cancel_);
    g_clear_object(&cancel_);
    dropXEmbed();
    g_clear_object(&server_);
    g_clear_object(&bus_);
  }

  void setIcon(const platform::StatusIcon& icon) override {
    DCHECK_ON_MAIN_THREAD();
    // Stored before anyone is told: the NewIcon signal carries no picture, and the host answers it
    // by reading IconName and IconPixmap again through getProperty, which looks at icon_.
    icon_ = icon;
    if (registered_)
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewIcon", nullptr, nullptr);
    if (xembed_) updateXEmbed();
  }

  void setMenu(const platform::Menu& menu) override {
    DCHECK_ON_MAIN_THREAD();
    if (!bus_) return;
    // One server lives as long as this object and later menus replace its root, so the path the
    // host knows stays valid. Without a session bus there is no server and the call does nothing.
    if (!server_) server_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(+[](DbusmenuMenuitem*, gpointer self) {
                       static_cast<LinuxStatusItem*>(self)->menuOpens();
                       return TRUE;
                     }),
                     this);
    // The stored pointers belong to the previous root's children, so they are dropped before
    // set_root replaces that root.
    entries_.clear();
    for (const auto& item : menu) {
      DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
      if (item->isSeparator) {
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else if (item->checkable) {
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      }
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, gpointer self) {
                         static_cast<LinuxStatusItem*>(self)->chosen(chosen);
                       }),
                       this);
      dbusmenu_menuitem_child_append(root, entry);
      // The position in the vector has no meaning; copyMenu and chosen pair the host's entry with
      // the model's item through this record. Separators are recorded too and skipped when labels
      // are copied.
      entries_.push_back({entry, item});
    }
    // Filled in before the root is published, so the first layout the host reads already has
    // labels and states.
    copyMenu();
    dbusmenu_server_set_root(server_, root);
    // The server holds its own reference to the root, so the one from creation is given up here.
    g_object_unref(root);
  }

  // A GtkStatusIcon that exists but has not been taken in by a tray does not count as shown.
  bool isShown() const override {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return registered_ || (xembed_ && gtk_status_icon_is_embedded(xembed_));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

 private:
  void click(platform::StatusClick::Button button, int x, int y) {
    if (onClick) onClick({button, {x, y}, currentModifierFlags()});
  }

  // ------------------------------------------------------------ the menu

  struct MenuEntry {
    DbusmenuMenuitem* entry;  // owned by the menu's root
    // Weak, so the menu shown by the host does not keep the app's items alive. An item that is
    // gone is skipped when copying and cannot be chosen.
    std::weak_ptr<platform::MenuItem> item;
  };

  // The order matters: the callback brings the model up to date, then the copy carries it to the
  // host. The other way round the menu would show the state from its previous opening.
  void menuOpens() {
    if (onMenuWillOpen) onMenuWillOpen();
    copyMenu();
  }

  void copyMenu() {
    for (const auto& [entry, weak] : entries_) {
      auto item = weak.lock();
      if (!item || item->isSeparator) continue;
      // dbusmenu labels take "_" as a mnemonic mark.
      std::string label;
      // Doubling the mark makes it a literal character: "save_as" is sent as "save__as" and shows
      // as "save_as".
      for (char c : item->title()) label += c == '_' ? std::string("__") : std::string(1, c);
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled());
      if (item->checkable) {
        dbusmenu_menuitem_property_set_int(
            entry, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
            item->checked() ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
    }
  }

  // Finds the item by the identity of its dbusmenu entry. An item without an action, such as a
  // plain heading, does nothing when chosen.
  void chosen(DbusmenuMenuitem* chosen) {
    for (const auto& [entry, weak] : entries_) {
      auto item = weak.lock();
      if (entry == chosen && item && !item->action.empty() && onMenuAction) onMenuAction(item->action);
    }
  }

  // ------------------------------------------------------------ StatusNotifierItem

  static void watcherAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<LinuxStatusItem*>(data);
    // A watcher that comes back while an earlier registration is still waiting replaces that call.
    // A cancelled GCancellable stays cancelled, so the new call needs a new one. It gives up after
    // 5000 ms, which registered() then sees as a refusal.
    if (self->cancel_) g_cancellable_cancel(self->cancel_);
    g_clear_object(&self->cancel_);
    self->cancel_ = g_cancellable_new();
    g_dbus_connection_call(bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           self->cancel_, &LinuxStatusItem::registered, self);
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      // A cancelled call may end after the destructor has run, so data must not be used until
      // cancellation is ruled out. Any other error means the object is still there and the XEmbed
      // icon gets its turn.
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!cancelled) std::fprintf(stderr, "Quillet: the tray host refused the icon: %s\n", error->message);
      g_error_free(error);
      if (!cancelled) static_cast<LinuxStatusItem*>(data)->fallBack();
      return;
    }
    g_variant_unref(reply);
    auto* self = static_cast<LinuxStatusItem*>(data);
    self->registered_ = true;
    // A fallback icon from the time without a watcher goes away now, otherwise two icons would
    // show.
    self->dropXEmbed();
  }

  static void watcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<LinuxStatusItem*>(data);
    // Cleared before fallBack(), which returns at once while registered_ is set.
    self->registered_ = false;
    self->fallBack();
  }

  static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<LinuxStatusItem*>(data);
    const std::string name = method;
    // The reply goes out before the click is handled, so the host does not wait while the app's
    // handler runs, for instance with a menu open. SecondaryActivate and Scroll get the same empty
    // reply and no action.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name != "Activate" && name != "ContextMenu") return;
    gint32 x = 0, y = 0;
    // Read only after the name check: Activate and ContextMenu carry two integers, while Scroll
    // carries an integer and a string, which this format would not fit.
    g_variant_get(parameters, "(ii)", &x, &y);
    self->click(name == "Activate" ? platform::StatusClick::Button::primary : platform::StatusClick::Button::secondary,
                x, y);
  }

  // Builds the whole list of sizes anew for each read of IconPixmap, so it reflects the icon of
  // that moment and nothing has to be kept in step with setIcon.
  static GVariant* pixmaps(const platform::StatusIcon& icon) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (int size : kIconSizes) {
      cairo_surface_t* surface = drawIcon(icon, size);
      const unsigned char* pixels = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      // ARGB32 in network byte order, row after row.
      std::string bytes;
      bytes.reserve(static_cast<std::size_t>(size * size * 4));
      for (int row = 0; row < size; ++row) {
        // Rows are found through the stride, which Cairo chooses and which may be larger than size
        // * 4.
        const auto* line = reinterpret_cast<const std::uint32_t*>(pixels + row * stride);
        for (int col = 0; col < size; ++col) {
          const std::uint32_t argb = line[col];
          // Shifting whole 32-bit values gives the same byte order on any machine: 0xFF8C8C8C is
          // sent as FF 8C 8C 8C, alpha first. A 16 × 16 icon takes 1024 bytes.
          bytes.push_back(static_cast<char>(argb >> 24));
          bytes.push_back(static_cast<char>(argb >> 16));
          bytes.push_back(static_cast<char>(argb >> 8));
          bytes.push_back(static_cast<char>(argb));
        }
      }
      cairo_surface_destroy(surface);
      GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
      // The @ inserts the finished byte array as it is; the builder takes over its floating
      // reference.
      g_variant_builder_add(&builder, "(ii@ay)", size, size, data);
    }
    return g_variant_builder_end(&builder);
  }

  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer data) {
    auto* self = static_cast<LinuxStatusItem*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("quillet");
    if (name == "Title") return g_variant_new_string("Quillet");
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(self->themeIconName());
    if (name == "IconPixmap") return pixmaps(self->icon_);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      // An empty array has no element to take a type from, so the type is given explicitly.
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "Quillet",
                           "");
    }
    // False tells the host that a primary click should be sent as Activate instead of opening the
    // menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // What is left of the declared properties are strings, the overlay and attention names, and
    // empty means there is none.
    return g_variant_new_string("");
  }

  // A theme that knows our symbolic icon draws the plain state itself; the
  // states with a dot always come from our pixmaps.
  const char* themeIconName() const {
    if (icon_.dot) return "";
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    return theme && gtk_icon_theme_has_icon(theme, kThemeIcon) ? kThemeIcon : "";
  }

  // ------------------------------------------------------------ XEmbed and nothing

  void fallBack() {
    // Called when there is no bus, when a registration fails and each time the watcher vanishes,
    // so it may run with an icon already up; the check keeps it to one.
    if (registered_ || xembed_) return;
    if (!trayManagerPresent()) {
      if (!saidNoHost_) {
        std::fprintf(stderr,
                     "Quillet: no tray on this desktop (no StatusNotifierWatcher, no system tray); running without "
                     "a tray icon\n");
        saidNoHost_ = true;
      }
      return;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    xembed_ = gtk_status_icon_new();
    gtk_status_icon_set_title(xembed_, "Quillet");
    gtk_status_icon_set_tooltip_text(xembed_, "Quillet");
    // Returning TRUE tells GTK that the new size has been dealt with, so it does not scale the old
    // picture itself.
    g_signal_connect(xembed_, "size-changed", G_CALLBACK(+[](GtkStatusIcon*, gint, gpointer self) -> gboolean {
                       static_cast<LinuxStatusItem*>(self)->updateXEmbed();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(xembed_, "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
                       auto* item = static_cast<LinuxStatusItem*>(self);
                       if (event->button == 1) {
                         // Root coordinates are used so that the app gets a position on the
                         // screen, not one within the small icon window.
                         item->click(platform::StatusClick::Button::primary, static_cast<int>(event->x_root),
                                     static_cast<int>(event->y_root));
                       } else if (event->button == 3) {
                         item->click(platform::StatusClick::Button::secondary, static_cast<int>(event->x_root),
                                     static_cast<int>(event->y_root));
                       }
                       return TRUE;
                     }),
                     this);
    G_GNUC_END_IGNORE_DEPRECATIONS
    updateXEmbed();
  }

  // Needs xembed_ to be set. The size can still be 0 before a tray has embedded the icon, so at
  // least 16 pixels are drawn. The pixbuf is a copy of the surface and the status icon keeps its
  // own reference, so both are released here.
  void updateXEmbed() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const int size = std::max(16, gtk_status_icon_get_size(xembed_));
    cairo_surface_t* surface = drawIcon(icon_, size);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    gtk_status_icon_set_from_pixbuf(xembed_, pixbuf);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
    cairo_surface_destroy(surface);
  }

  void dropXEmbed() {
    if (!xembed_) return;
    // The handlers hold a plain pointer to this object, so they are cut before the reference is
    // given up, in case something else still holds the icon.
    g_signal_handlers_disconnect_by_data(xembed_, this);
    g_clear_object(&xembed_);
  }

  GDBusConnection* bus_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::string name_;
  // For these three ids 0 means that the step never happened, as when there is no session bus, and
  // the destructor skips it.
  guint objectId_ = 0;
  guint ownerId_ = 0;
  guint watchId_ = 0;
  bool registered_ = false;
  // Keeps the log to one line however often the watcher comes and goes.
  bool saidNoHost_ = false;
  GtkStatusIcon* xembed_ = nullptr;
  platform::StatusIcon icon_;
  DbusmenuServer* server_ = nullptr;
  std::vector<MenuEntry> entries_;
};

}  // namespace

std::unique_ptr<platform::StatusItem> makeStatusItem() { return std::make_unique<LinuxStatusItem>(); }

}  // namespace linux_platform
