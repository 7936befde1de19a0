// Typing speed: about 1000 mixed characters (ASCII, accents, Cyrillic, CJK,
// emoji, line breaks) typed with the XTest keyboard into a GTK text view, in
// the app's pieces of 20 units, from the first key until the text view holds
// the whole text. Each run checks the text arrived exactly. Target: at least
// 1000 characters per second.
//
// Runs inside the desktop session (ctest -L bench). QUILLET_BENCH_RUNS sets
// the number of runs (default 5).
//
//   typing_bench TEXT_TARGET

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"

// Last: Xlib's macros clash with the names above.
#include "desktop/typing_target.h"

using typing_text::readFile;
using typing_text::spinUntil;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TEXT_TARGET\n", argv[0]);
    return 2;
  }
  const char* runsVariable = std::getenv("QUILLET_BENCH_RUNS");
  const int runs = runsVariable ? std::max(1, std::atoi(runsVariable)) : 5;
  auto keyboard = linux_platform::makeXTestKeyboardEvents();
  auto workspace = linux_platform::makeX11Workspace();
  const std::u16string text = typing_text::mixed();
  const std::string expected = typing_text::utf8(text);
  const auto pieces = typing_text::chunks(text);
  gchar* dir = g_dir_make_tmp("typing-bench-XXXXXX", nullptr);
  const std::string folder = dir;
  const std::string out = folder + "/out";
  g_free(dir);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "typing_bench: no X display\n");
    return 1;
  }

  std::vector<double> rates;
  int status = 0;
  for (int run = 0; run < runs && status == 0; ++run) {
    std::remove(out.c_str());
    const pid_t target = fork();
    if (target == 0) {
      execl(argv[1], argv[1], "--class", "QuilletTypingBench", "--out", out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const bool ready = spinUntil(
        [&] {
          auto app = workspace->frontmostApplication();
          return app && app->processIdentifier == target && g_file_test(out.c_str(), G_FILE_TEST_EXISTS) &&
                 typing_text::hasKeyboardFocus(display, app->window);
        },
        15);    if (!ready) {
      std::fprintf(stderr, "typing_bench: the text window did not come to the front\n");
      status = 1;
    } else {
      const gint64 start = g_get_monotonic_time();
      for (const auto& piece : pieces) keyboard->postUnicode(piece);
      const bool arrived = spinUntil([&] { return readFile(out).size() >= expected.size(); }, 60);
      const double seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
      keyboard->finishTyping();
      if (!arrived || readFile(out) != expected) {
        std::fprintf(stderr, "typing_bench: run %d typed the wrong text (after %.1f s):\n%s\n", run + 1, seconds, readFile(out).c_str());
        status = 1;
      } else {
        rates.push_back(1000.0 / seconds);
        std::printf("run %d: 1000 characters in %.3f s = %.0f characters/s\n", run + 1, seconds, rates.back());
        std::fflush(stdout);
      }
    }
    kill(target, SIGTERM);
    waitpid(target, nullptr, 0);
    spinUntil([] { return false; }, 1.0);  // the spares are emptied
    typing_text::waitForWindowManager(display);
  }
  std::remove(out.c_str());
  g_rmdir(folder.c_str());
  XCloseDisplay(display);
  if (!rates.empty()) {
    std::sort(rates.begin(), rates.end());
    std::printf("typing rate: median %.0f characters/s (min %.0f, max %.0f, %zu runs); target >= 1000\n",
                rates[rates.size() / 2], rates.front(), rates.back(), rates.size());
  }
  return status;
}
