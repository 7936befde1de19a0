// Memory of the whole app with the tray's popover opened once: the app as
// main() wires it (notes window, dictation, tray), the editor page loaded,
// then the popover opened and its page given 2 s, then the proportional set
// size (PSS) of this process and every process under it (the web processes).
// Goal: at most 300 MB PSS in all. The start-up benchmark measures the app
// without the popover.
//
// Runs inside the desktop session (ctest -L bench); a tray host is not
// needed, the popover is opened as a click on the icon would.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_delegate.h"
#include "platform/linux/linux_platform.h"
#include "ui/notes_window_controller.h"
#include "ui/web_resources.h"

namespace fs = std::filesystem;

namespace {

long pssKb(const std::string& pid) {
  std::ifstream rollup("/proc/" + pid + "/smaps_rollup");
  for (std::string key; rollup >> key;) {
    long kb = 0;
    if (key == "Pss:" && rollup >> kb) return kb;
  }
  return 0;
}

// PSS in kB of `pid` and its descendants, found through each thread's children list.
long familyPssKb(const std::string& pid) {
  long sum = pssKb(pid);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (std::string child; children >> child;) sum += familyPssKb(child);
  }
  return sum;
}

}  // namespace

int main() {
  char scratch[] = "/tmp/quillet-tray-bench-XXXXXX";
  if (!::mkdtemp(scratch)) return 2;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(var, (std::string(scratch) + "/" + var).c_str(), 1);
  }
  const std::string executable = linux_platform::executablePath();
  linux_platform::installDesktopServices(executable);
  auto www = web_resources::webFolder(executable);
  if (!www) {
    std::fprintf(stderr, "the web interface was not found (build www_bundle)\n");
    return 1;
  }
  auto app = linux_platform::makeGtkApplication("app.quillet.TrayBench");
  platform::Application* application = app.get();
  long before = 0, after = 0;
  std::shared_ptr<AppDelegate> delegate;
  delegate = std::make_shared<AppDelegate>(
      *app,
      [&](platform::Application& a) {
        auto notes = NotesWindowController::create(a, linux_platform::makeWebKitView, *www);
        notes->onLoaded = [&] {
          dispatch::main().asyncAfter(1.0, [&] {
            before = familyPssKb(std::to_string(::getpid()));
            delegate->tray()->toggle({200, 20});
            dispatch::main().asyncAfter(2.0, [&] {
              after = familyPssKb(std::to_string(::getpid()));
              application->terminate();
            });
          });
        };
        return notes;
      },
      [&](platform::Application& a, std::weak_ptr<NotesWindow> notes, const platform::Menu& menu) {
        return Tray::create(
            a, std::move(notes), menu,
            {linux_platform::makeStatusItem, linux_platform::makeGtkPopover, linux_platform::makeWebKitView}, *www);
      });
  app->setDelegate(delegate.get());
  char* args[] = {const_cast<char*>("quillet"), nullptr};
  app->run(1, args);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (!after) return 1;
  std::printf("Memory (PSS) of the app and its web processes\n");
  std::printf("editor loaded:              %6.1f MB\n", static_cast<double>(before) / 1024.0);
  std::printf("popover opened once:        %6.1f MB (goal: at most 300 MB)\n", static_cast<double>(after) / 1024.0);
  return 0;
}
