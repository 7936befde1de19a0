#include "app/startup.h"

#include <cstdio>
#include <filesystem>

#include "app/app_delegate.h"
#include "platform/linux/linux_platform.h"
#include "triggers/hotkeys.h"
#include "ui/notes_window_controller.h"
#include "ui/web_resources.h"

namespace startup {

int run(int argc, char** argv, const Options& options) {
  const std::string executable = linux_platform::executablePath();
  linux_platform::installDesktopServices(executable);

  auto www = web_resources::webFolder(executable);
  if (!www) std::fprintf(stderr, "Quillet: the web interface (www/index.html) was not found; the editor stays empty.\n");
  auto app = linux_platform::makeGtkApplication(options.applicationId);
  auto delegate = std::make_shared<AppDelegate>(*app, [www, &options](platform::Application& application) {
    auto notes = NotesWindowController::create(application, linux_platform::makeWebKitView,
                                               www.value_or(std::filesystem::path("/nonexistent")));
    // The settings screen changes shortcuts through the same registry the app uses.
    notes->macCalls().hotkeys = {[] { Hotkeys::shared().suspend(); }, [] { return Hotkeys::shared().apply(); }};
    if (options.notesMade) options.notesMade(application, notes);
    return notes;
  });
  app->setDelegate(delegate.get());
  return app->run(argc, argv);
}

}  // namespace startup
