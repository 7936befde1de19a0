// Everything the app needs from the Linux desktop, installed in one place so
// the app and the tools that measure it start the same way.

#include <unistd.h>

#include <gtk/gtk.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/linux/http_client_curl.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/portal.h"
#include "platform/linux/speech_linux.h"
#include "platform/linux/websocket_beast.h"

namespace linux_platform {

std::string executablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "quillet";
}

bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return (type && std::strcmp(type, "wayland") == 0) || (display && *display);
}

namespace {

// The portals a Wayland session offers for shortcuts and for keys into other
// apps; none on X11, where the X11 services below do everything. What a
// desktop lacks (GlobalShortcuts before GNOME 48) falls back to the X11
// service, which reaches Xwayland windows only.
struct WaylandPortals {
  std::shared_ptr<portal::Portal> portal;
  bool shortcuts = false;
  bool keys = false;
};

WaylandPortals waylandPortals(const std::string& appId) {
  WaylandPortals found;
  if (!waylandSession() || !sessionBusReachable()) return found;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return found;
  if (portal::available(bus)) {
    found.shortcuts = portal::interfaceVersion(bus, portal::kGlobalShortcuts) > 0;
    found.keys = portal::interfaceVersion(bus, portal::kRemoteDesktop) > 0;
    if (found.shortcuts || found.keys) found.portal = portal::Portal::create(bus, appId);
  }
  g_object_unref(bus);
  if (!found.shortcuts)
    g_printerr(
        "Quillet: this Wayland desktop has no GlobalShortcuts portal; bind quillet --dictate-start and --dictate-stop "
        "in its keyboard settings\n");
  if (!found.keys)
    g_printerr("Quillet: this Wayland desktop has no RemoteDesktop portal; text is copied for Wayland windows\n");
  return found;
}

}  // namespace

void installDesktopServices(const std::string& executable, const std::string& appId) {
  dispatch::setMainQueue(makeGlibMainQueue());
  // Our own windows stay on Xwayland, where the X11 clipboard, window and
  // panel code works (the compositor carries the clipboard across). Only
  // this process: applications we launch keep the session's backend.
  if (waylandSession()) gdk_set_allowed_backends("x11");
  const auto wayland = waylandPortals(appId);
  platform::CredentialStore::setShared(makeSecretServiceStore());
  platform::KeyboardLayout::setShared(makeX11KeyboardLayout());
  platform::LoginItem::setShared(makeAutostartLoginItem(executable));
  platform::Accessibility::setShared(makeX11Accessibility());
  platform::SystemSettings::setShared(makeDesktopSystemSettings());
  platform::GlobalHotkeyService::setShared(wayland.shortcuts ? makePortalGlobalHotkeys(wayland.portal)
                                                             : makeX11GlobalHotkeys());
  platform::EventMonitors::setShared(makeX11EventMonitors());
  platform::HttpClient::setShared(makeCurlHttpClient());
  platform::WebSocketClient::setShared(makeBeastWebSocketClient());
  platform::OpenPanel::setShared(makeGtkOpenPanel());
  platform::HudPanelFactory::setShared(makeGtkHudPanelFactory());
  std::shared_ptr<platform::Pasteboard> waylandClipboard = waylandSession() ? makeDataControlPasteboard() : nullptr;
  platform::Pasteboard::setShared(waylandClipboard ? waylandClipboard : makeX11Pasteboard());
  platform::KeyboardEvents::setShared(wayland.keys ? makePortalKeyboardEvents(wayland.portal, xwaylandKeyMap())
                                                   : makeXTestKeyboardEvents());
  auto atspi = makeAtspiFocusedText();
  platform::FocusedText::setShared(atspi);
  platform::Workspace::setShared(waylandSession() ? makeWaylandWorkspace(makeX11Workspace(), atspi)
                                                  : makeX11Workspace());
  platform::PrimarySelection::setShared(makeX11PrimarySelection());
  platform::SpeechSynthesizer::setShared(makeEspeakSynthesizer());
  platform::UserNotifications::setShared(makeLibnotifyNotifications());
  platform::Folders::setShared(makeLinuxFolders());
  installSpeechServices();
}

}  // namespace linux_platform
