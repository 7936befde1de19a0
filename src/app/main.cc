// Quillet's entry point: installs the Linux services, then runs the
// application with its delegate until the user quits.

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app_delegate.h"
#include "app/batch_transcription.h"
#include "app/doctor_main.h"
#include "platform/linux/linux_platform.h"
#include "triggers/hotkeys.h"
#include "ui/notes_window_controller.h"
#include "ui/web_resources.h"
#include "video/obs.h"

int main(int argc, char** argv) {
  const std::string executable = linux_platform::executablePath();
  if (argc == 2 && std::strcmp(argv[1], "--doctor") == 0) return runDoctor(executable);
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
    notes->settingsCalls().doctorReport = doctorReportForPage;
    return notes;
  });
  app->setDelegate(delegate.get());
  return app->run(argc, argv);
}
