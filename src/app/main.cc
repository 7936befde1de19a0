// Quillet's entry point: installs the Linux services, then runs the
// application with its delegate until the user quits.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "app/app_delegate.h"
#include "platform/linux/http_client_curl.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/speech_linux.h"
#include "triggers/hotkeys.h"
#include "ui/notes_window_controller.h"
#include "ui/web_resources.h"

namespace {

std::string executablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "quillet";
}

}  // namespace

int main(int argc, char** argv) {
  dispatch::setMainQueue(linux_platform::makeGlibMainQueue());
  platform::CredentialStore::setShared(linux_platform::makeSecretServiceStore());
  platform::KeyboardLayout::setShared(linux_platform::makeX11KeyboardLayout());
  platform::LoginItem::setShared(linux_platform::makeAutostartLoginItem(executablePath()));
  platform::Accessibility::setShared(linux_platform::makeX11Accessibility());
  platform::SystemSettings::setShared(linux_platform::makeDesktopSystemSettings());
  platform::GlobalHotkeyService::setShared(linux_platform::makeX11GlobalHotkeys());
  platform::EventMonitors::setShared(linux_platform::makeX11EventMonitors());
  platform::HttpClient::setShared(linux_platform::makeCurlHttpClient());
  linux_platform::installSpeechServices();

  platform::OpenPanel::setShared(linux_platform::makeGtkOpenPanel());

  const std::string executable = executablePath();
  auto www = web_resources::webFolder(executable);
  if (!www) std::fprintf(stderr, "Quillet: the web interface (www/index.html) was not found; the editor stays empty.\n");
  auto app = linux_platform::makeGtkApplication("app.quillet.Quillet");
  auto delegate = std::make_shared<AppDelegate>(*app, [www](platform::Application& application) {
    auto notes = NotesWindowController::create(application, linux_platform::makeWebKitView,
                                               www.value_or(std::filesystem::path("/nonexistent")));
    // The settings screen changes shortcuts through the same registry the app uses.
    notes->macCalls().hotkeys = {[] { Hotkeys::shared().suspend(); }, [] { return Hotkeys::shared().apply(); }};
    return notes;
  });
  app->setDelegate(delegate.get());
  return app->run(argc, argv);
}
