// The application object on GTK 3: a single-instance GtkApplication whose
// windows carry the menu bar, with Command key equivalents as Ctrl.

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/gtk_widget_owner.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_modifiers.h"

namespace linux_platform {
namespace {

// Runs a GTK application whose windows hold a menu bar above a content widget and hide instead of
// closing. The application object makes the windows and keeps plain pointers to them for focus,
// raising and hiding, while menu items built from a shared model call back into one dispatcher.
// That dispatcher handles window, editing and quit commands itself and passes the rest to the
// delegate. Quitting goes through the delegate, which may agree, refuse or answer later. A second
// process can register under the same application id and activate an action that the first one
// exposed.
guint32 serverTime(GtkWidget* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  // Asks the X server for its current time, which takes a round trip. Presenting a window with a
  // real timestamp keeps the window manager from treating the request as stale and refusing the
  // focus.
  if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) return gdk_x11_get_server_time(gdkWindow);
  // Reached for a window that is not realized yet, or is not on X11.
  return GDK_CURRENT_TIME;
}

// _NET_ACTIVE_WINDOW of the screen `window` is on; 0 when the window manager does not say.
Window activeX11Window(GdkWindow* window) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  // One 32-bit item is requested, but Xlib hands format 32 data back as an array of longs. That is
  // why the data is read as a Window, 8 bytes wide on 64-bit systems, and not as a 32-bit integer.
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &remaining, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1) {
    active = *reinterpret_cast<Window*>(data);
  }
  // Xlib may allocate the buffer even when the type or count did not match, so freeing it does not
  // depend on the test above.
  if (data) XFree(data);
  return active;
}

// GDK's modifier bits are X11's.
static_assert(GDK_SHIFT_MASK == ShiftMask && GDK_CONTROL_MASK == ControlMask && GDK_MOD1_MASK == Mod1Mask);

GdkModifierType accelModifiers(std::uint32_t mask) { return static_cast<GdkModifierType>(xMaskForChord(mask)); }

// Declared ahead because the window keeps a reference to the application, and the application's
// methods need the complete window class.
class GtkApp;

// A top-level window owned by whoever holds the object, not by GTK or the application. The GTK
// widget survives a close by the user and is destroyed only in the destructor. The signal handlers
// carry a plain pointer to this object, so it can be neither copied nor assigned.
class GtkAppWindow final : public platform::Window, public GtkWidgetOwner {
 public:
  GtkAppWindow(GtkApp& app, GtkApplication* gtkApp, const std::string& title, int width, int height);
  ~GtkAppWindow() override;
  GtkAppWindow(const GtkAppWindow&) = delete;
  GtkAppWindow& operator=(const GtkAppWindow&) = delete;
  void show() override;
  void hide() override { gtk_widget_hide(window_); }
  bool isVisible() const override { return gtk_widget_get_visible(window_); }
  // The window manager's active window: unlike GTK's focus state it does not
  // flicker while a global shortcut holds the keyboard.
  bool hasFocus() const override {
    // There is no GdkWindow until the widget is realized. In that case, and off X11, GTK's own
    // focus state answers instead.
    GdkWindow* own = gtk_widget_get_window(window_);
    return own && GDK_IS_X11_WINDOW(own) ? activeX11Window(own) == GDK_WINDOW_XID(own)
                                         : gtk_window_is_active(GTK_WINDOW(window_));
  }
  void setMenuBar(const platform::Menu& menu) override;
  void setContentView(platform::WebView& view) override;
  void setMinimumSize(int width, int height) override;
  void setDarkAppearance() override;
  platform::WindowFrame frame() const override;
  void setFrame(const platform::WindowFrame& frame) override;
  void center() override { gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER); }
  // Takes effect at the next key press, in keyPress(); the accelerators themselves stay installed.
  void setKeyboardShortcutsEnabled(bool enabled) override { shortcutsEnabled_ = enabled; }

  GtkWidget* widget() const { return window_; }
  GtkWidget* gtkWidget() const override { return window_; }
  GtkAccelGroup* accelGroup() const { return accel_; }

 private:
  gboolean keyPress(GdkEventKey* event);

  // Used in the destructor too, so the application must outlive its windows.
  GtkApp& app_;
  GtkWidget* window_;
  // Stacks the menu bar at its natural height above the content, which takes the remaining space.
  GtkWidget* box_;
  GtkAccelGroup* accel_;
  // Null until setContentView(). It also decides how keys travel: without content, keyPress()
  // leaves them to GTK.
  GtkWidget* content_ = nullptr;
  bool shortcutsEnabled_ = true;
  // The last frame seen while visible, against which configure events are compared.
  platform::WindowFrame lastFrame_;
};

// Owns the GtkApplication, routes menu actions and keeps the state of launching and quitting. The
// delegate is optional in the paths here and is not owned, so it must stay alive while it is set.
class GtkApp final : public platform::Application {
 public:
  explicit GtkApp(const std::string& appId) : app_(gtk_application_new(appId.c_str(), G_APPLICATION_DEFAULT_FLAGS)) {
    // The main loop ends when nothing holds the application. This hold is not released, so the
    // process can run without a window; finish() ends it through g_application_quit(), which
    // ignores holds.
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication* a, gpointer) { g_application_hold(a); }), nullptr);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkApp*>(self)->activated(); }), this);
  }
  ~GtkApp() override { g_object_unref(app_); }

  void setDelegate(platform::ApplicationDelegate* delegate) override { delegate_ = delegate; }

  int run(int argc, char** argv) override {
    // GLib runs these callbacks from the main loop, not in signal context, so terminate() may call
    // the delegate and GTK freely. The source is kept, so a second signal still works after the
    // delegate has refused the first.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(
          signal,
          +[](gpointer self) -> gboolean {
            static_cast<GtkApp*>(self)->terminate();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    return g_application_run(G_APPLICATION(app_), argc, argv);
  }

  std::unique_ptr<platform::Window> makeWindow(const std::string& title, int width, int height) override {
    auto window = std::make_unique<GtkAppWindow>(*this, app_, title, width, height);
    // The caller owns the window. This plain pointer is valid only because the window's destructor
    // takes it out again through forget().
    windows_.push_back(window.get());
    return window;
  }
  void forget(GtkAppWindow* window) { std::erase(windows_, window); }

  // Every window carries the menu bar itself (setMenuBar); nothing global to install.
  void setMainMenu(const platform::Menu&) override {}

  void setStatusMenu(const platform::Menu& menu) override {
    statusMenu_ = gtk_menu_new();
    // A menu attached to nothing starts with a floating reference; sinking it gives this object a
    // reference of its own.
    g_object_ref_sink(statusMenu_);
    // No accelerator group is passed, so these items show and answer no key equivalents.
    for (const auto& item : menu) gtk_menu_shell_append(GTK_MENU_SHELL(statusMenu_), buildItem(item, nullptr));
    // Keeps the address, not a copy: the caller's menu must stay alive and in place as long as the
    // status menu is in use.
    statusModel_ = &menu;
    g_signal_connect(statusMenu_, "show", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       // Gives the delegate a chance to update the model as the menu opens;
                       // changes reach the widgets through each item's onChange.
                       if (app->delegate_) app->delegate_->menuWillOpen(*app->statusModel_);
                     }),
                     this);
  }

  // Without a click of ours to answer (the tray host took it), the menu is
  // placed on the root window at the point the host gave.
  void popUpStatusMenu(int x, int y) override {
    if (!statusMenu_) return;
    GdkWindow* root = gdk_get_default_root_window();
    // The point becomes a rectangle of one pixel and the menu's top left corner is put on its top
    // left. For x 800 and y 20 the menu starts at 800,20, unless GTK shifts it to fit the screen.
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(statusMenu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  void statusMenuWillOpen() override {
    // The same notice as the GTK menu's "show" handler gives, for a menu that is displayed by
    // other means. Does nothing before setStatusMenu().
    if (delegate_ && statusModel_) delegate_->menuWillOpen(*statusModel_);
  }
  void performMenuAction(const std::string& action) override { perform(action); }

  // GApplication exports its action map on the session bus, where a second
  // start of the app (performInRunningInstance) activates it.
  void exposeAction(const std::string& action) override {
    GSimpleAction* exposed = g_simple_action_new(action.c_str(), nullptr);
    g_signal_connect(exposed, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       // Goes straight to the delegate, past the table in perform(). An exposed
                       // action with a name from that table would therefore not run the built-in
                       // command.
                       if (app->delegate_) app->delegate_->perform(g_action_get_name(G_ACTION(a)));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(exposed));
    // The action map holds its own reference, so ours can go.
    g_object_unref(exposed);
  }

  void bringToFront() override {
    for (auto* window : windows_) {
      // Hidden windows stay hidden; reopening them is left to the delegate.
      if (!window->isVisible()) continue;
      // Window managers raise a window on another workspace only for the
      // user's own clicks; for an application they flag it instead. Bring it
      // to the workspace the user is on.
      GdkWindow* gdkWindow = gtk_widget_get_window(window->widget());
      if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
        const guint32 here = gdk_x11_screen_get_current_desktop(gdk_window_get_screen(gdkWindow));
        const guint32 there = gdk_x11_window_get_desktop(gdkWindow);
        // With the user on workspace 2 and the window on 0, the window moves to 2. The value
        // 0xFFFFFFFF marks a window shown on all workspaces; moving that one would pin it to a
        // single workspace.
        if (there != here && there != 0xFFFFFFFF) gdk_x11_window_move_to_desktop(gdkWindow, here);
      }
      gtk_window_present_with_time(GTK_WINDOW(window->widget()), serverTime(window->widget()));
    }
  }

  void hide() override {
    for (auto* window : windows_) window->hide();
  }

  bool isActive() const override {
    for (auto* window : windows_) {
      if (window->isVisible() && window->hasFocus()) return true;
    }
    return false;
  }

  bool hasVisibleWindows() const override {
    for (auto* window : windows_) {
      if (window->isVisible()) return true;
    }
    return false;
  }

  void terminate() override {
    // While a delayed answer is pending, further requests are dropped, so the delegate is not
    // asked twice. Without a delegate there is nobody to ask and the application ends at once.
    if (terminating_ || !delegate_) {
      if (!delegate_) finish();
      return;
    }
    switch (delegate_->applicationShouldTerminate()) {
      case platform::TerminateReply::Now:
        finish();
        break;
      case platform::TerminateReply::Later:
        // Quitting now waits for answerQuitRequest(). The flag is set after the delegate has
        // returned, so the answer must come later than that call, not from inside it.
        terminating_ = true;
        break;
      case platform::TerminateReply::Cancel:
        break;
    }
  }

  void answerQuitRequest(bool quit) override {
    // An answer without a pending request is ignored and cannot end the application.
    if (!terminating_) return;
    terminating_ = false;
    if (quit) finish();
  }

  void runAlert(const std::string& message, const std::string& informative) override {
    GtkWindow* parent = nullptr;
    for (auto* window : windows_) {
      // There is no break, so the visible window created last becomes the parent. With none
      // visible the dialog stands alone.
      if (window->isVisible()) parent = GTK_WINDOW(window->widget());
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Quillet");
    // No gtk_dialog_run: its nested main loop would run any main-queue task
    // in the middle of the caller's.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    // Returns at once, before the user has answered; the response handler destroys the dialog.
    gtk_widget_show(dialog);
  }

  // Builds one menu item (and its submenu) mirroring the model's changes.
  GtkWidget* buildItem(const std::shared_ptr<platform::MenuItem>& item, GtkAccelGroup* accel) {
    if (item->isSeparator) return gtk_separator_menu_item_new();
    // A submenu without a title gets a fixed label, since an empty one would leave nothing to
    // click in the menu bar.
    const std::string title = item->title().empty() && !item->submenu.empty() ? "Quillet" : item->title();
    GtkWidget* widget = item->checkable ? gtk_check_menu_item_new_with_label(title.c_str())
                                        : gtk_menu_item_new_with_label(title.c_str());
    if (!item->submenu.empty()) {
      GtkWidget* submenu = gtk_menu_new();
      if (accel) gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
      for (const auto& child : item->submenu) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), buildItem(child, accel));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
    }
    // Only a key of exactly one byte becomes an accelerator. "q" qualifies; an empty key or a
    // character that takes two bytes in UTF-8 does not.
    if (accel && item->key.size() == 1) {
      guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(item->key[0]));
      gtk_widget_add_accelerator(widget, "activate", accel, keyval, accelModifiers(item->modifierMask),
                                 GTK_ACCEL_VISIBLE);
    }
    // The closure below is stored in the item itself. A shared pointer there would form a cycle
    // and the item would never be freed.
    std::weak_ptr<platform::MenuItem> weak = item;
    auto sync = [widget, weak] {
      auto model = weak.lock();
      if (!model) return;
      // An empty title leaves the label alone, which preserves the fixed one chosen above for an
      // untitled submenu.
      if (!model->title().empty()) gtk_menu_item_set_label(GTK_MENU_ITEM(widget), model->title().c_str());
      gtk_widget_set_sensitive(widget, model->enabled());
      if (GTK_IS_CHECK_MENU_ITEM(widget)) {
        // gtk_check_menu_item_set_active() emits "activate" when the state changes. Unblocked, our
        // handler would take that for a click and perform the action. Blocking stops connected
        // handlers only; GTK's class handler still runs and flips the mark.
        g_signal_handlers_block_matched(widget, G_SIGNAL_MATCH_ID, g_signal_lookup("activate", GTK_TYPE_MENU_ITEM), 0,
                                        nullptr, nullptr, nullptr);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), model->checked());
        g_signal_handlers_unblock_matched(widget, G_SIGNAL_MATCH_ID, g_signal_lookup("activate", GTK_TYPE_MENU_ITEM), 0,
                                          nullptr, nullptr, nullptr);
      }
    };
    // Later model changes call this; the direct call that follows sets the initial label,
    // sensitivity and check mark.
    item->onChange = sync;
    sync();
    if (!item->action.empty()) {
      // Owned by the signal connection: the destroy notify deletes it when the handler is
      // disconnected, which includes the end of the widget.
      auto* binding = new ItemBinding{this, weak};
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
            auto* b = static_cast<ItemBinding*>(data);
            // Holding the item for the whole call keeps its action string valid, even if
            // performing the action drops the menu model.
            auto model = b->item.lock();
            if (!model) return;
            // Only the model decides the check mark; it is refreshed when the menu opens.
            if (GTK_IS_CHECK_MENU_ITEM(w) && model->onChange) model->onChange();
            b->app->perform(model->action);
          }),
          binding, +[](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
          static_cast<GConnectFlags>(0));
    }
    return widget;
  }

 private:
  // What a menu item's handler needs: the application as a plain pointer, and the item without
  // keeping it alive.
  struct ItemBinding {
    GtkApp* app;
    std::weak_ptr<platform::MenuItem> item;
  };

  void activated() {
    // The first activation is this process's own launch. Later ones come from further starts of
    // the program, which GApplication forwards to the running instance.
    if (!launched_) {
      launched_ = true;
      if (delegate_) delegate_->applicationDidFinishLaunching();
      return;
    }
    // Launched again: behave like reopening the running app, which also
    // brings its visible windows forward (covered or on another workspace).
    if (delegate_ && delegate_->applicationShouldHandleReopen(hasVisibleWindows())) bringToFront();
  }

  void finish() {
    // Makes a repeated request harmless: the delegate hears applicationWillTerminate() once,
    // before the main loop is told to stop.
    if (finished_) return;
    finished_ = true;
    if (delegate_) delegate_->applicationWillTerminate();
    g_application_quit(G_APPLICATION(app_));
  }

  GtkAppWindow* focusedWindow() const {
    for (auto* window : windows_) {
      if (window->isVisible() && window->hasFocus()) return window;
    }
    return nullptr;
  }

  void perform(const std::string& action) {
    // Looked up once, before anything runs, so the command applies to the window that was focused
    // when it was chosen, even if the action changes the focus.
    GtkAppWindow* focused = focusedWindow();
    // The menu actions carried out here, with the focused window of ours
    // (null when none is); any other goes to the delegate.
    using Run = void (*)(GtkApp&, GtkAppWindow*, const std::string&);
    // The lambdas capture nothing, so they convert to plain function pointers and the table can be
    // constexpr. What they need comes in as arguments.
    static constexpr std::pair<std::string_view, Run> kMenuActions[] = {
        {"quit", [](GtkApp& app, GtkAppWindow*, const std::string&) { app.terminate(); }},
        {"hide", [](GtkApp& app, GtkAppWindow*, const std::string&) { app.hide(); }},
        // X11 has no notion of hiding other applications.
        {"hideOthers", [](GtkApp&, GtkAppWindow*, const std::string&) {}},
        {"about",
         [](GtkApp&, GtkAppWindow* focused, const std::string&) {
           gtk_show_about_dialog(focused ? GTK_WINDOW(focused->widget()) : nullptr, "program-name", "Quillet",
                                 "version", "0.1", "comments", "Dictation anywhere on your desktop.", nullptr);
         }},
        {"closeWindow",
         [](GtkApp&, GtkAppWindow* focused, const std::string&) {
           // Sends the window through its "delete-event" handler, as its close button does, so it
           // is hidden and onClose runs.
           if (focused) gtk_window_close(GTK_WINDOW(focused->widget()));
         }},
        {"minimize",
         [](GtkApp&, GtkAppWindow* focused, const std::string&) {
           if (focused) gtk_window_iconify(GTK_WINDOW(focused->widget()));
         }},
        {"undo", [](GtkApp&, GtkAppWindow* focused, const std::string& action) { edit(focused, action, nullptr); }},
        {"redo", [](GtkApp&, GtkAppWindow* focused, const std::string& action) { edit(focused, action, nullptr); }},
        {"cut",
         [](GtkApp&, GtkAppWindow* focused, const std::string& action) {
           edit(focused, action, [](GtkWidget* focus) { emitIfKnown(focus, "cut-clipboard"); });
         }},
        {"copy",
         [](GtkApp&, GtkAppWindow* focused, const std::string& action) {
           edit(focused, action, [](GtkWidget* focus) { emitIfKnown(focus, "copy-clipboard"); });
         }},
        {"paste",
         [](GtkApp&, GtkAppWindow* focused, const std::string& action) {
           edit(focused, action, [](GtkWidget* focus) { emitIfKnown(focus, "paste-clipboard"); });
         }},
        {"selectAll",
         [](GtkApp&, GtkAppWindow* focused, const std::string& action) {
           edit(focused, action, [](GtkWidget* focus) {
             // An end of -1 means up to the last character. Text views are not GtkEditable, hence
             // the separate signal on the next line.
             if (GTK_IS_EDITABLE(focus)) gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
             if (GTK_IS_TEXT_VIEW(focus)) g_signal_emit_by_name(focus, "select-all", TRUE);
           });
         }},
    };
    for (const auto& [name, run] : kMenuActions) {
      if (name == action) return run(*this, focused, action);
    }
    if (delegate_) delegate_->perform(action);
  }

  // An editing command goes to the focused window: to its own handler first
  // (a web view knows its editing commands), then to `onFocus` with the
  // focused GTK widget, when there is one.
  static void edit(GtkAppWindow* window, const std::string& action, void (*onFocus)(GtkWidget* focus)) {
    // A handler that returns true has dealt with the command, and the GTK widget must not carry it
    // out a second time.
    if (!window || (window->onEditingCommand && window->onEditingCommand(action))) return;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window->widget()));
    if (focus && onFocus) onFocus(focus);
  }

  static void emitIfKnown(GtkWidget* widget, const char* signal) {
    // Emitting a signal that the widget's type lacks would log a GLib warning; a focused button,
    // for example, has no "copy-clipboard".
    if (g_signal_lookup(signal, G_OBJECT_TYPE(widget))) g_signal_emit_by_name(widget, signal);
  }

  GtkApplication* app_;
  platform::ApplicationDelegate* delegate_ = nullptr;
  // In order of creation and not owned; each window removes itself when destroyed.
  std::vector<GtkAppWindow*> windows_;
  GtkWidget* statusMenu_ = nullptr;
  const platform::Menu* statusModel_ = nullptr;
  bool launched_ = false;
  // True from a delegate's Later until answerQuitRequest().
  bool terminating_ = false;
  bool finished_ = false;
};

GtkAppWindow::GtkAppWindow(GtkApp& app, GtkApplication* gtkApp, const std::string& title, int width, int height)
    : app_(app),
      window_(gtk_application_window_new(gtkApp)),
      box_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      accel_(gtk_accel_group_new()) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  // Closing hides: the window lives as long as the app.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                     auto* window = static_cast<GtkAppWindow*>(self);
                     // Returning TRUE below stops GTK's default handling, which would destroy the
                     // widget while this object still points to it.
                     gtk_widget_hide(w);
                     if (window->onClose) window->onClose();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) {
                     return static_cast<GtkAppWindow*>(self)->keyPress(event);
                   }),
                   this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* window = static_cast<GtkAppWindow*>(self);
                     platform::WindowFrame now = window->frame();
                     // GTK sends configure events for more than real changes. Moving from 100,50
                     // to 120,50 reports once; another event with the same frame reports nothing.
                     // The new frame is stored before the callback, so an event arriving during it
                     // is compared with the current value.
                     if (now != window->lastFrame_ && gtk_widget_get_visible(window->window_)) {
                       window->lastFrame_ = now;
                       if (window->onFrameChange) window->onFrameChange();
                     }
                     // Lets GTK go on to handle the event for its own layout.
                     return FALSE;
                   }),
                   this);
}

GtkAppWindow::~GtkAppWindow() {
  app_.forget(this);
  // Must come before the widget is destroyed: signals emitted during destruction would otherwise
  // call into an object that is going away.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

void GtkAppWindow::show() {
  // Showing first realizes the window, which gives serverTime() a GdkWindow to ask. In the other
  // order the first show would have no real timestamp.
  gtk_widget_show_all(window_);
  gtk_window_present_with_time(GTK_WINDOW(window_), serverTime(window_));
}

// A window with web content lets the page see every key first, as a browser
// does; only keys the page leaves go to the menus' key equivalents and
// mnemonics (WebKit hands those back through the window a second time).
gboolean GtkAppWindow::keyPress(GdkEventKey* event) {
  // FALSE leaves the event to GTK's normal handling, accelerators included.
  if (!content_) return FALSE;
  GtkWindow* window = GTK_WINDOW(window_);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  // With shortcuts disabled the key still ends here: TRUE is returned, so neither a menu nor GTK
  // acts on it.
  if (shortcutsEnabled_) gtk_window_activate_key(window, event);
  // Never GTK's own handling after this: it would give the key to the page again.
  return TRUE;
}

void GtkAppWindow::setContentView(platform::WebView& view) {
  GtkWidget* widget = gtkWidgetOf(view);
  // A view without a GTK widget changes nothing, and setting the same view again neither repacks
  // it nor moves the focus.
  if (!widget || widget == content_) return;
  // Drops the box's reference to the old widget, which survives only if something else holds one.
  if (content_) gtk_container_remove(GTK_CONTAINER(box_), content_);
  content_ = widget;
  gtk_box_pack_start(GTK_BOX(box_), widget, TRUE, TRUE, 0);
  gtk_widget_set_can_focus(widget, TRUE);
  gtk_widget_grab_focus(widget);
}

void GtkAppWindow::setMinimumSize(int width, int height) {
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  // Only the minimum size is flagged as set, so GTK ignores the zeros in the other fields.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void GtkAppWindow::setDarkAppearance() {
  // GTK 3 prefers a dark theme per process, which suits every window we have.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  setWindowBackground(window_, "#000000");
}

platform::WindowFrame GtkAppWindow::frame() const {
  platform::WindowFrame f;
  // Uses the same position and size conventions as gtk_window_move() and gtk_window_resize(), so a
  // frame read here can be handed back to setFrame().
  gtk_window_get_position(GTK_WINDOW(window_), &f.x, &f.y);
  gtk_window_get_size(GTK_WINDOW(window_), &f.width, &f.height);
  return f;
}

void GtkAppWindow::setFrame(const platform::WindowFrame& frame) {
  // Withdraws the placement that center() may have asked for, so that it does not compete with the
  // explicit position below.
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
  gtk_window_set_default_size(GTK_WINDOW(window_), frame.width, frame.height);
  // The default size alone would not change a window that is already on screen.
  gtk_window_resize(GTK_WINDOW(window_), frame.width, frame.height);
  gtk_window_move(GTK_WINDOW(window_), frame.x, frame.y);
}

void GtkAppWindow::setMenuBar(const platform::Menu& menu) {
  GtkWidget* bar = gtk_menu_bar_new();
  // The items join this window's accelerator group, so their key equivalents work while this
  // window receives the keys.
  for (const auto& item : menu) gtk_menu_shell_append(GTK_MENU_SHELL(bar), app_.buildItem(item, accel_));
  gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
  // Packing appends, so the bar is moved to the top in case the content was set first.
  gtk_box_reorder_child(GTK_BOX(box_), bar, 0);
}

}  // namespace

std::unique_ptr<platform::Application> makeGtkApplication(const std::string& appId) {
  return std::make_unique<GtkApp>(appId);
}

std::optional<std::string> performInRunningInstance(const std::string& appId, const std::string& action) {
  if (!sessionBusReachable()) return "There is no session bus, so no running Quillet can be reached.";
  GApplication* app = g_application_new(appId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  std::optional<std::string> failure;
  // Registering under the same id either finds the running instance or makes this process the
  // primary one. The application is never run here, so no "activate" is sent and no window of the
  // other process is raised by it.
  if (!g_application_register(app, nullptr, &error)) {
    failure = std::string("The running Quillet could not be reached: ") + error->message;
    g_error_free(error);
  } else if (!g_application_get_is_remote(app)) {
    // Not being remote means that no other process held the id.
    failure = "Quillet is not running. Start it first (quillet), then use this command.";
  } else if (!g_action_group_has_action(G_ACTION_GROUP(app), action.c_str())) {
    // The list of actions comes from the running instance and contains what it passed to
    // exposeAction().
    failure = "The running Quillet does not offer this command; quit it and start it again.";
  } else {
    // An empty result means that the request was sent, not that the action succeeded: activation
    // returns no answer.
    g_action_group_activate_action(G_ACTION_GROUP(app), action.c_str(), nullptr);
    // The activation is a message on its way; it must leave before we exit.
    g_dbus_connection_flush_sync(g_application_get_dbus_connection(app), nullptr, nullptr);
  }
  g_object_unref(app);
  return failure;
}

}  // namespace linux_platform
