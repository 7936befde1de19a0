// Everything the app needs from the Linux desktop, installed in one place so
// the app and the tools that measure it start the same way.

#include <unistd.h>

#include <climits>

#include "platform/linux/http_client_curl.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/speech_linux.h"
#include "platform/linux/websocket_beast.h"

namespace linux_platform {

std::string executablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "quillet";
}

void installDesktopServices(const std::string& executable) {
  dispatch::setMainQueue(makeGlibMainQueue());
  platform::CredentialStore::setShared(makeSecretServiceStore());
  platform::KeyboardLayout::setShared(makeX11KeyboardLayout());
  platform::LoginItem::setShared(makeAutostartLoginItem(executable));
  platform::Accessibility::setShared(makeX11Accessibility());
  platform::SystemSettings::setShared(makeDesktopSystemSettings());
  platform::GlobalHotkeyService::setShared(makeX11GlobalHotkeys());
  platform::EventMonitors::setShared(makeX11EventMonitors());
  platform::HttpClient::setShared(makeCurlHttpClient());
  platform::WebSocketClient::setShared(makeBeastWebSocketClient());
  platform::OpenPanel::setShared(makeGtkOpenPanel());
  platform::HudPanelFactory::setShared(makeGtkHudPanelFactory());
  platform::Pasteboard::setGeneral(makeX11Pasteboard());
  platform::KeyboardEvents::setShared(makeXTestKeyboardEvents());
  platform::Workspace::setShared(makeX11Workspace());
  platform::FocusedText::setShared(makeAtspiFocusedText());
  platform::PrimarySelection::setShared(makeX11PrimarySelection());
  platform::SpeechSynthesizer::setShared(makeEspeakSynthesizer());
  platform::UserNotifications::setShared(makeLibnotifyNotifications());
  installSpeechServices();
}

}  // namespace linux_platform
