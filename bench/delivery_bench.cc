// Delivering dictated text into another application on the real X server:
//  - paste latency: from handing the final text to Paste::type until the
//    target application holds it, less the fixed 50 ms the modifier check
//    waits after finding no modifier held (the user has let go already);
//  - typing rate of Keys::type for about 1,000 mixed characters (ASCII,
//    accents, Cyrillic, CJK, emoji, line breaks), from the call until the
//    target holds the whole text, checked for the exact text. Target: at
//    least 1,000 characters per second;
//  - the typing path end to end: from handing a dictated sentence to
//    Paste::type until xterm's program has read all of it (xterm pastes
//    only PRIMARY, so the text is typed), less the 50 ms modifier check;
//  - the terminal check for a window of a class the delivery table does not
//    know: reading the links of a process holding 600 open files (the check
//    stops at 512), which runs on the main thread. Target: under 1 ms.
// The target is tests/desktop/text_target, which writes its whole text to a
// file after every burst of changes. Runs inside the desktop session
// (ctest -L bench); QUILLET_BENCH_RUNS sets the number of runs (default 5).
//
//   delivery_bench TEXT_TARGET

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/paste.h"
#include "platform/linux/linux_platform.h"
#include "platform/workspace.h"

// Last: Xlib's macros clash with the names above.
#include "desktop/typing_target.h"

using typing_text::readFile;

namespace {

struct Figures {
  std::vector<double> pasteMs;
  std::vector<double> typingRates;
  std::vector<double> xtermMs;
};

void report(const char* what, std::vector<double> values, const char* unit) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  std::printf("%s: median %.1f %s (min %.1f, max %.1f, %zu runs)\n", what, values[values.size() / 2], unit,
              values.front(), values.back(), values.size());
}

// One target window: a few pastes, then the typed text. False on a wrong or missing text.
bool measure(const char* targetProgram, const std::string& out, Display* display, Figures& figures) {
  const pid_t target = fork();
  if (target == 0) {
    execl(targetProgram, targetProgram, "--class", "QuilletDeliveryBench", "--out", out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<platform::RunningApplication> front;
  bool ok = pumpUntil(
      [&] {
        front = platform::Workspace::shared().frontmostApplication();
        return front && front->processIdentifier == target && g_file_test(out.c_str(), G_FILE_TEST_EXISTS) &&
               typing_text::hasKeyboardFocus(display, front->window);
      },
      15);
  if (!ok) std::fprintf(stderr, "delivery_bench: the text window did not come to the front\n");

  std::string expected;
  for (int paste = 0; ok && paste < 3; ++paste) {
    const std::string text = "Paste number " + std::to_string(paste) + " arrived. ";
    expected += text;
    const gint64 start = g_get_monotonic_time();
    Paste::type(text, front);
    ok = pumpUntil([&] { return readFile(out) == expected; }, 5);
    if (!ok) std::fprintf(stderr, "delivery_bench: paste %d did not arrive: \"%s\"\n", paste, readFile(out).c_str());
    figures.pasteMs.push_back(static_cast<double>(g_get_monotonic_time() - start) / 1000 - 50);
    pumpUntil([] { return false; }, 1.6);  // the clipboard is put back before the next paste
  }

  if (ok) {
    const std::string text = typing_text::utf8(typing_text::mixed());
    expected += text;
    const gint64 start = g_get_monotonic_time();
    Keys::type(text);
    ok = pumpUntil([&] { return readFile(out).size() >= expected.size(); }, 60) && readFile(out) == expected;
    const double seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
    if (ok) {
      figures.typingRates.push_back(1000 / seconds);
    } else {
      std::fprintf(stderr, "delivery_bench: typed the wrong text (after %.1f s):\n%s\n", seconds,
                   readFile(out).c_str());
    }
  }
  kill(target, SIGTERM);
  waitpid(target, nullptr, 0);
  pumpUntil([] { return false; }, 1.6);  // the spare keys are emptied
  typing_text::waitForWindowManager(display);
  return ok;
}

// A dictated sentence typed into xterm, whose program reads every byte as it arrives.
bool measureXterm(const std::string& out, Figures& figures) {
  const std::string command = "stty -icanon -echo; exec cat > '" + out + "'";
  const pid_t terminal = fork();
  if (terminal == 0) {
    // Its font warnings are not ours to print.
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execlp("xterm", "xterm", "-class", "XTerm", "-e", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::optional<platform::RunningApplication> front;
  bool ok = pumpUntil(
      [&] {
        front = platform::Workspace::shared().frontmostApplication();
        return front && front->windowClass == "XTerm" && g_file_test(out.c_str(), G_FILE_TEST_EXISTS);
      },
      15);
  if (!ok) std::fprintf(stderr, "delivery_bench: xterm did not come to the front\n");
  pumpUntil([] { return false; }, 0.3);  // the shell has set up the terminal
  const std::string sentence = "please send the report to my manager before noon tomorrow and copy the whole team. ";
  std::string expected;
  for (int run = 0; ok && run < 3; ++run) {
    expected += sentence;
    const gint64 start = g_get_monotonic_time();
    Paste::type(sentence, front);
    ok = pumpUntil([&] { return readFile(out).size() >= expected.size(); }, 10) && readFile(out) == expected;
    if (ok) {
      figures.xtermMs.push_back(static_cast<double>(g_get_monotonic_time() - start) / 1000 - 50);
    } else {
      std::fprintf(stderr, "delivery_bench: xterm read \"%s\"\n", readFile(out).c_str());
    }
  }
  kill(terminal, SIGTERM);
  waitpid(terminal, nullptr, 0);
  pumpUntil([] { return false; }, 1.6);  // the spare keys are emptied
  return ok;
}

// Microseconds per terminal check of this process while it holds 600 files
// and no pseudo-terminal: the most a check reads.
std::vector<double> measureTerminalCheck() {
  std::vector<int> files;
  for (int i = 0; i < 600; ++i) files.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  std::vector<double> micros;
  for (int i = 0; i < 50; ++i) {
    const gint64 start = g_get_monotonic_time();
    const bool terminal = linux_platform::holdsPseudoTerminalMaster(static_cast<int>(getpid()));
    micros.push_back(static_cast<double>(g_get_monotonic_time() - start));
    if (terminal) std::fprintf(stderr, "delivery_bench: this process reads as a terminal\n");
  }
  for (int file : files) close(file);
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TEXT_TARGET\n", argv[0]);
    return 2;
  }
  linux_platform::installDesktopServices(linux_platform::executablePath());
  const char* runsVariable = std::getenv("QUILLET_BENCH_RUNS");
  const int runs = runsVariable ? std::max(1, std::atoi(runsVariable)) : 5;
  gchar* dir = g_dir_make_tmp("delivery-bench-XXXXXX", nullptr);
  const std::string folder = dir;
  g_free(dir);
  const std::string out = folder + "/out";
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "delivery_bench: no X display\n");
    return 1;
  }

  Figures figures;
  int status = 0;
  for (int run = 0; run < runs && status == 0; ++run) {
    std::remove(out.c_str());
    if (!measure(argv[1], out, display, figures)) status = 1;
    std::remove(out.c_str());
    if (status == 0 && !measureXterm(out, figures)) status = 1;
  }
  std::remove(out.c_str());
  g_rmdir(folder.c_str());
  XCloseDisplay(display);
  report("paste latency, final text to target (without the 50 ms modifier check)", figures.pasteMs, "ms");
  report("Keys::type rate for 1000 mixed characters (target >= 1000)", figures.typingRates, "characters/s");
  report("typing path, final text to xterm's program for an 83-character sentence (without the modifier check)",
         figures.xtermMs, "ms");
  report("terminal check of a process with 600 open files (target < 1000)", measureTerminalCheck(), "us");
  return status;
}
