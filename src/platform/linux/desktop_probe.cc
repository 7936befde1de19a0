// Finds what the desktop offers for the doctor report: the X server and its
// extensions, names on the session bus, the tray, the microphone and the
// offline speech model. Everything is asked directly (X, D-Bus, the audio
// port), so the report does not depend on Quillet's own services running.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/audio_input.h"
#include "platform/credential_store.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/portal.h"

namespace linux_platform {

namespace {

namespace fs = std::filesystem;

// Unset and empty variables both come back as "", so callers need only one test.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The session bus, without autolaunching one when there is none.
GDBusConnection* sessionBus() {
  std::string address = env("DBUS_SESSION_BUS_ADDRESS");
  if (address.empty()) {
    const fs::path socket = fs::path(env("XDG_RUNTIME_DIR")) / "bus";
    std::error_code ec;
    if (env("XDG_RUNTIME_DIR").empty() || !fs::exists(socket, ec)) return nullptr;
    address = "unix:path=" + socket.string();
  }
  // The caller owns the connection, which is null on failure. The message bus flag makes GIO
  // register with the bus, which is required before calling anything on it.
  return g_dbus_connection_new_for_address_sync(address.c_str(),
                                                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                nullptr, nullptr, nullptr);
}

// Returns a reply the caller must unref, or null on an error or after two seconds. A floating args
// value is consumed by the call.
GVariant* callBus(GDBusConnection* bus, const char* method, GVariant* args) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

bool hasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = callBus(bus, "NameHasOwner", g_variant_new("(s)", name));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Owned now, or started by the bus on first call.
bool offered(GDBusConnection* bus, const char* name) {
  if (hasOwner(bus, name)) return true;
  GVariant* reply = callBus(bus, "ListActivatableNames", nullptr);
  if (!reply) return false;
  GVariantIter* names = nullptr;
  // "as" allocates the iterator, so it is freed separately. The names read through "&s" point into
  // the reply, which therefore has to outlive the loop.
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const char* each = nullptr;
  while (g_variant_iter_loop(names, "&s", &each)) found = found || std::string_view(each) == name;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// Makes a real call instead of checking for an owner, so a service that is registered but silent
// for three seconds counts as absent.
bool atspiAnswers(GDBusConnection* bus) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (!reply) return false;
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  // Worked out before the unref, because "&s" borrows the string from the reply.
  const bool answered = address && *address;
  g_variant_unref(reply);
  return answered;
}

void probeX(platform::DesktopFacts& facts, bool& xembedTray) {
  if (env("DISPLAY").empty()) return;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  facts.xDisplay = true;
  int opcode = 0, event = 0, error = 0;
  facts.xtest = XQueryExtension(display, "XTEST", &opcode, &event, &error);
  if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    int major = 2, minor = 0;
    // The extension's presence alone does not prove version 2, so the server is asked for it and
    // answers with an error if it only knows version 1.
    facts.xinput2 = XIQueryVersion(display, &major, &minor) == Success;
  }
  // Tray ownership is per screen: on screen 0 the selection is _NET_SYSTEM_TRAY_S0, and a running
  // tray is its owner.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  xembedTray = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
  XCloseDisplay(display);
}

// Records for one second and keeps the loudest sample. The engine's order matters: the format
// lookup connects, the tap sets the format the stream is built with, then come prepare and start.
void probeMicrophone(platform::DesktopFacts& facts) {
  auto engine = platform::AudioInput::shared().makeEngine();
  auto format = engine->inputFormat();
  if (!format) {
    facts.microphoneError = "Could not open the default microphone: " + format.error().message;
    return;
  }
  // A reachable server without a default source reports success with a zeroed format, so this case
  // needs its own message.
  if (format.value().sampleRate <= 0 || format.value().channelCount == 0) {
    facts.microphoneError = "The sound server offers no microphone input.";
    return;
  }
  // The tap runs on the audio thread and holds references to these two locals. They are destroyed
  // before the engine, so every path after installing the tap must remove it before returning.
  std::mutex lock;
  double peak = 0;
  engine->installTap(4096, format.value(), [&](const platform::AudioBuffer& buffer) {
    if (!buffer.data) return;
    double most = 0;
    // Samples are interleaved, so the count covers all channels: 4096 stereo frames are 8192
    // floats.
    const std::size_t count = std::size_t{buffer.frameLength} * buffer.format.channelCount;
    for (std::size_t i = 0; i < count; ++i) {
      // NaN and infinity are skipped, as a single one could spoil the peak.
      if (std::isfinite(buffer.data[i])) most = std::max(most, double(std::fabs(buffer.data[i])));
    }
    std::lock_guard guard(lock);
    peak = std::max(peak, most);
  });
  auto started = engine->prepare();
  if (started) started = engine->start();
  if (!started) {
    engine->removeTap();
    facts.microphoneError = "Could not record from the default microphone: " + started.error().message;
    return;
  }
  // Only full buffers reach the tap: at 48000 Hz a second holds about 11 of 4096 frames. A silent
  // microphone leaves the peak at 0, which is still a result and not an error.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  engine->stop();
  engine->removeTap();
  std::lock_guard guard(lock);
  facts.microphonePeak = peak;
}

}  // namespace

// Each probe fills in what it finds and leaves the defaults otherwise, so a missing X server or
// bus does not stop the rest. Blocks for at least the second of recording when the microphone
// works.
platform::DesktopFacts probeDesktop() {
  platform::DesktopFacts facts;
  facts.sessionType = env("XDG_SESSION_TYPE");
  facts.waylandDisplay = !env("WAYLAND_DISPLAY").empty();
  facts.currentDesktop = env("XDG_CURRENT_DESKTOP");
  bool xembedTray = false;
  probeX(facts, xembedTray);

  if (GDBusConnection* bus = sessionBus()) {
    facts.sessionBus = true;
    facts.atspiBus = atspiAnswers(bus);
    facts.secretService = offered(bus, "org.freedesktop.secrets");
    facts.notifications = offered(bus, "org.freedesktop.Notifications");
    // Only a current owner counts here; a name the bus could merely start is not enough, unlike
    // for the two services above.
    if (hasOwner(bus, "org.kde.StatusNotifierWatcher")) facts.trayHost = "StatusNotifierItem host";
    if (waylandSession() && portal::available(bus)) {
      facts.globalShortcutsPortal = portal::interfaceVersion(bus, portal::kGlobalShortcuts);
      facts.remoteDesktopPortal = portal::interfaceVersion(bus, portal::kRemoteDesktop);
      auto token = platform::CredentialStore::shared().read(portal::kRestoreTokenAccount);
      // A failed read, no stored token and an empty token all count as no consent kept. Only this
      // yes or no enters the report, not the token.
      facts.keyboardConsentKept = token && token.value() && !token.value()->empty();
    }
    g_object_unref(bus);
  }
  if (waylandSession()) facts.waylandDataControl = waylandDataControlProtocol();
  // Runs after the bus checks so that a StatusNotifierItem host wins when both kinds of tray are
  // present.
  if (facts.trayHost.empty() && xembedTray) facts.trayHost = "XEmbed system tray";

  probeMicrophone(facts);
  return facts;
}

}  // namespace linux_platform
