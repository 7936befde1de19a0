#pragma once
// The Linux implementations of the platform services. Only the executable's
// main() includes this; everything else sees the ports in src/platform.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/dispatch.h"
#include "platform/application.h"
#include "platform/credential_store.h"
#include "platform/desktop_facts.h"
#include "platform/event_monitors.h"
#include "platform/focused_text.h"
#include "platform/folders.h"
#include "platform/global_hotkeys.h"
#include "platform/hud_panel.h"
#include "platform/keyboard_events.h"
#include "platform/keyboard_layout.h"
#include "platform/open_panel.h"
#include "platform/pasteboard.h"
#include "platform/primary_selection.h"
#include "platform/status_item.h"
#include "platform/system_services.h"
#include "platform/user_notifications.h"
#include "platform/web_view.h"
#include "platform/workspace.h"

namespace linux_platform {

namespace portal {
class Portal;
}

// The path of the running executable.
std::string executablePath();
// Installs every Linux service below as the app's shared instances, the GLib
// main queue first. Call once, before the application runs (and GTK starts).
// `appId` is the application id the desktop knows the app by (its .desktop).
void installDesktopServices(const std::string& executable, const std::string& appId = "app.quillet.Quillet");
// Whether this is a Wayland session (XDG_SESSION_TYPE or WAYLAND_DISPLAY).
bool waylandSession();

// The main queue as tasks in the default GLib main context.
std::shared_ptr<dispatch::Queue> makeGlibMainQueue();
// A single-instance GtkApplication; a second launch reopens the first.
std::unique_ptr<platform::Application> makeGtkApplication(const std::string& appId);
// Runs `action` (one the running instance exposed, Application::exposeAction)
// in the app already running under `appId`; the sentence to show when there
// is none or it cannot be reached. Needs no display.
std::optional<std::string> performInRunningInstance(const std::string& appId, const std::string& action);
// Whether a session bus is there to talk to. Without one, GLib's D-Bus
// clients (libsecret, libnotify) would try to autolaunch one for seconds.
bool sessionBusReachable();
// libsecret on the session bus's Secret Service.
std::shared_ptr<platform::CredentialStore> makeSecretServiceStore();
// Key names through the X keyboard layout (GDK).
std::shared_ptr<platform::KeyboardLayout> makeX11KeyboardLayout();
// Open at login through an XDG autostart entry that runs `executable`.
std::shared_ptr<platform::LoginItem> makeAutostartLoginItem(std::string executable);
// Trusted when the X server offers XTest (an X11 session).
std::shared_ptr<platform::Accessibility> makeX11Accessibility();
std::shared_ptr<platform::SystemSettings> makeDesktopSystemSettings();
// GtkFileChooserNative (the desktop portal's chooser where there is one).
std::shared_ptr<platform::OpenPanel> makeGtkOpenPanel();
// A WebKitGTK web view; all views share one web context with persistent storage
// under $XDG_DATA_HOME/Quillet/WebKit. Put it into a window with setContentView.
std::unique_ptr<platform::WebView> makeWebKitView(const platform::WebViewConfiguration& configuration);
// Global shortcuts as key grabs on the root window (needs GDK's display open).
std::shared_ptr<platform::GlobalHotkeyService> makeX11GlobalHotkeys();
// Global shortcuts through the GlobalShortcuts portal (Wayland): the stored
// shortcut is the preferred trigger, the desktop decides.
std::shared_ptr<platform::GlobalHotkeyService> makePortalGlobalHotkeys(std::shared_ptr<portal::Portal> portal);
// A stored shortcut (key code and kShortcut* bits) in the portals' trigger
// syntax, e.g. "CTRL+SHIFT+space"; empty for keys without a name.
std::string portalTrigger(std::uint32_t keyCode, std::uint32_t modifiers);
// Key lookups of the portal keyboard: the evdev code for a stored key code,
// and the evdev key (and Shift) that types a character, none when no key
// of the layout types it.
struct EvdevKey {
  unsigned code = 0;
  bool shifted = false;
};
struct PortalKeyMap {
  std::function<std::optional<unsigned>(std::uint32_t storedKeyCode)> storedKey;
  std::function<std::optional<EvdevKey>(char32_t)> character;
};
// The desktop's layout as Xwayland has it; keys by position without Xwayland.
PortalKeyMap xwaylandKeyMap();
// Synthesised keys through the RemoteDesktop portal (Wayland); text no key
// of the layout types goes through the clipboard and Ctrl+V.
std::shared_ptr<platform::KeyboardEvents> makePortalKeyboardEvents(std::shared_ptr<portal::Portal> portal,
                                                                   PortalKeyMap keys);
// Why the portal keyboard could not start, empty when it did or is not in use.
std::string portalKeyboardFailure(platform::KeyboardEvents& events);
// Key, modifier and mouse monitors from XInput2 raw events.
std::shared_ptr<platform::EventMonitors> makeX11EventMonitors();
// The CLIPBOARD selection through GTK's clipboard (needs GDK's display open).
std::shared_ptr<platform::Pasteboard> makeX11Pasteboard();
// The clipboard of Wayland apps through the compositor's data-control
// protocol, which reads and sets it without the keyboard focus; null when the
// compositor offers none (GNOME), where the X11 clipboard reaches them.
std::shared_ptr<platform::Pasteboard> makeDataControlPasteboard();
// The data-control protocol the compositor offers, "" for none.
std::string waylandDataControlProtocol();
// Synthesised keys through XTest; Unicode text through spare keycodes.
std::shared_ptr<platform::KeyboardEvents> makeXTestKeyboardEvents();
// The front window from EWMH properties; activation through the window manager.
std::shared_ptr<platform::Workspace> makeX11Workspace();
// Whether process `pid` holds a pseudo-terminal master (/dev/ptmx among the
// links in /proc/<pid>/fd, the first 512 of them). Any thread.
bool holdsPseudoTerminalMaster(int pid);
// The focused element's selected text through AT-SPI on the accessibility
// bus, which also knows which application's window is active on a desktop
// where X11 cannot see it (a Wayland window).
class AtspiDesktop : public platform::FocusedText {
 public:
  // Another application whose window the desktop reports active: its
  // process and its name (as the paste method table knows it), no window
  // id. Any thread; waits at most `timeoutSeconds`.
  virtual std::optional<platform::RunningApplication> activeApplication(double timeoutSeconds) = 0;
};
std::shared_ptr<AtspiDesktop> makeAtspiFocusedText();
// On a Wayland session: the front application from AT-SPI when it is a
// Wayland one, from `x11` when it is on Xwayland (whose window id activation needs).
std::shared_ptr<platform::Workspace> makeWaylandWorkspace(std::shared_ptr<platform::Workspace> x11,
                                                          std::shared_ptr<AtspiDesktop> atspi);
// The PRIMARY selection when a window of the given application owns it.
std::shared_ptr<platform::PrimarySelection> makeX11PrimarySelection();
// Notifications on the session bus's notification server (libnotify).
std::shared_ptr<platform::UserNotifications> makeLibnotifyNotifications();
// Folder events from inotify on the main loop; birth times from statx where
// the file system keeps them, else the modification time.
std::shared_ptr<platform::Folders> makeLinuxFolders();
// The recording panel as a shape-clipped GTK popup that never takes the focus.
std::shared_ptr<platform::HudPanelFactory> makeGtkHudPanelFactory();
// The tray icon: a StatusNotifierItem while a watcher is on the session bus,
// else an XEmbed icon where a system tray exists, else none (said once in the log).
std::unique_ptr<platform::StatusItem> makeStatusItem();
// The tray's popover window; its web view is the drop target for files.
std::unique_ptr<platform::Popover> makeGtkPopover();

// What the desktop offers, for the doctor report: X11 and its extensions,
// the session bus's services, a tray host, and one second of the default
// microphone through the shared audio input (the speech models and languages
// are the caller's to add). Blocks for about a second; never on the main thread.
platform::DesktopFacts probeDesktop();

}  // namespace linux_platform
