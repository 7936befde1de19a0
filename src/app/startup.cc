/*
 * Puts the app together and blocks in its main loop until it ends. The desktop services and the
 * batch transcriber are set up first; then the delegate receives two factories, one for the notes
 * window and one for the tray, which hold the Linux-specific constructors and the callbacks
 * between the settings screen and the shared services.
 */
#include "app/startup.h"

#include <cstdio>
#include <filesystem>

#include "app/app_delegate.h"
#include "app/batch_transcription.h"
#include "app/doctor_main.h"
#include "platform/linux/linux_platform.h"
#include "triggers/hotkeys.h"
#include "ui/notes_window_controller.h"
#include "ui/tray.h"
#include "ui/web_resources.h"
#include "video/obs.h"
#include "video/video_watcher.h"

namespace startup {

int run(int argc, char** argv, const Options& options) {
  const std::string executable = linux_platform::executablePath();
  linux_platform::installDesktopServices(executable, options.applicationId);
  BatchTranscriber::setShared(makeAppBatchTranscriber());

  auto www = web_resources::webFolder(executable);
  // A missing web folder does not stop the start: both factories pass /nonexistent in its place.
  if (!www)
    std::fprintf(stderr, "Quillet: the web interface (www/index.html) was not found; the editor stays empty.\n");
  auto app = linux_platform::makeGtkApplication(options.applicationId);
  // `options` is captured by reference, which holds because run() stays on the stack for as long
  // as the main loop does.
  auto delegate = std::make_shared<AppDelegate>(
      *app,
      [www, &options](platform::Application& application) {
        auto notes = NotesWindowController::create(application, linux_platform::makeWebKitView,
                                                   www.value_or(std::filesystem::path("/nonexistent")));
        // The settings screen changes shortcuts through the same registry the app uses.
        notes->settingsCalls().hotkeys = {[] { Hotkeys::shared().suspend(); },
                                          [] { return Hotkeys::shared().apply(); }};
        notes->settingsCalls().testObs = [](std::function<void(const std::string&)> done) {
          OBS::shared().test(std::move(done));
        };
        notes->settingsCalls().doctorReport = doctorReportForPage;
        // A folder's videos from before it was added are left alone; a finished
        // model download lets waiting videos go on.
        notes->settingsCalls().baselineFolder = [](const std::string& folder) {
          VideoWatcher::shared().baseline(folder);
        };
        notes->onModelDownloaded = [] { VideoWatcher::shared().retry(); };
        // Called last, so the observer gets a window whose callbacks are already set.
        if (options.notesMade) options.notesMade(application, notes);
        return notes;
      },
      [www](platform::Application& application, std::weak_ptr<NotesWindow> notes, const platform::Menu& statusMenu) {
        platform::TrayPlatform tray{linux_platform::makeStatusItem, linux_platform::makeGtkPopover,
                                    linux_platform::makeWebKitView};
        return Tray::create(application, std::move(notes), statusMenu, std::move(tray),
                            www.value_or(std::filesystem::path("/nonexistent")));
      });
  // The application gets a bare pointer, so this local shared_ptr must live through run(). Being
  // declared after `app`, it is released first, while the application it was given still exists.
  app->setDelegate(delegate.get());
  return app->run(argc, argv);
}

}  // namespace startup
