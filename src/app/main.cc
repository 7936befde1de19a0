// Quillet's entry point: installs the Linux services, then runs the
// application with its delegate until the user quits.

#include <unistd.h>

#include <climits>
#include <memory>

#include "app/app_delegate.h"
#include "platform/linux/http_client_curl.h"
#include "platform/linux/linux_platform.h"
#include "ui/placeholder_notes_window.h"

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

  auto app = linux_platform::makeGtkApplication("app.quillet.Quillet");
  auto delegate = std::make_shared<AppDelegate>(*app, [](platform::Application& application) {
    return std::make_shared<PlaceholderNotesWindow>(application);
  });
  app->setDelegate(delegate.get());
  return app->run(argc, argv);
}
