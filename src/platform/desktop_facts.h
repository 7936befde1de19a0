#pragma once
// What the user's desktop offers Quillet, as one probe finds it (Linux:
// linux_platform::probeDesktop). Plain data; the doctor report judges it.

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DesktopFacts {
  std::string sessionType;      // XDG_SESSION_TYPE: x11, wayland, tty, "" when unset
  bool waylandDisplay = false;  // WAYLAND_DISPLAY is set
  std::string currentDesktop;   // XDG_CURRENT_DESKTOP, e.g. GNOME or KDE
  // On Wayland: the versions of the desktop portals Quillet uses there (0:
  // not offered), and whether the consent to send keys is kept.
  int globalShortcutsPortal = 0;
  int remoteDesktopPortal = 0;
  bool keyboardConsentKept = false;
  // The compositor's data-control protocol, which lets Quillet read and set
  // the clipboard of Wayland apps; "" when it offers none.
  std::string waylandDataControl;
  bool xDisplay = false;  // an X server answered on DISPLAY
  bool xtest = false;
  bool xinput2 = false;
  bool sessionBus = false;
  bool atspiBus = false;
  // The default microphone over one second: its peak level (0…1), or why it
  // could not be opened.
  std::optional<double> microphonePeak;
  std::string microphoneError;
  // The offline recogniser's models (locale identifiers, the platform's
  // order) in speechModelRoot, and the environment's languages, most wanted first.
  std::vector<std::string> speechModels;
  std::string speechModelRoot;
  std::vector<std::string> languages;
  bool secretService = false;
  bool notifications = false;
  std::string trayHost;  // how a tray icon would show, "" when nothing hosts one
};

}  // namespace platform
