// Quillet's entry point: installs the Linux services, then runs the
// application with its delegate until the user quits.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "app/app_delegate.h"
#include "app/batch_transcription.h"
#include "app/command_line.h"
#include "platform/linux/http_client_curl.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/speech_linux.h"
#include "triggers/hotkeys.h"
#include "ui/notes_window_controller.h"
#include "ui/web_resources.h"
#include "video/obs.h"

int main(int argc, char** argv) {
  // The command line needs no display: only the speech, file and network services.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (CommandLine::handles(args)) {
    linux_platform::installSpeechServices();
    platform::HttpClient::setShared(linux_platform::makeCurlHttpClient());
    return CommandLine::run(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
  }

  const std::string executable = linux_platform::executablePath();
  linux_platform::installDesktopServices(executable);
  BatchTranscriber::setShared(makeAppBatchTranscriber());

  auto www = web_resources::webFolder(executable);
  if (!www) std::fprintf(stderr, "Quillet: the web interface (www/index.html) was not found; the editor stays empty.\n");
  auto app = linux_platform::makeGtkApplication("app.quillet.Quillet");
  auto delegate = std::make_shared<AppDelegate>(*app, [www](platform::Application& application) {
    auto notes = NotesWindowController::create(application, linux_platform::makeWebKitView,
                                               www.value_or(std::filesystem::path("/nonexistent")));
    // The settings screen changes shortcuts through the same registry the app uses.
    notes->settingsCalls().hotkeys = {[] { Hotkeys::shared().suspend(); }, [] { return Hotkeys::shared().apply(); }};
    notes->settingsCalls().testObs = [](std::function<void(const std::string&)> done) { OBS::shared().test(std::move(done)); };
    return notes;
  }, [www](platform::Application& application, std::weak_ptr<NotesWindow> notes,
         const platform::Menu& statusMenu) {
    platform::TrayPlatform tray{linux_platform::makeStatusItem, linux_platform::makeGtkPopover,
                                linux_platform::makeWebKitView};
    return Tray::create(application, std::move(notes), statusMenu, std::move(tray),
                        www.value_or(std::filesystem::path("/nonexistent")));
  });
  app->setDelegate(delegate.get());
  return app->run(argc, argv);
}
