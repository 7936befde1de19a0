// Start-up of the app: from launching the process to the editor page's
// load-finished, and the memory of the app and its web processes once the
// editor is up (the tray page is not created at start-up, so it is not in
// these figures). Targets: under 1.5 s, under 400 MB in all.
//
// Each run is a new process: this program starts itself again with --child,
// and the child runs the app's own start-up (under an application id of its
// own so that a running Quillet is not disturbed). The child reports the moment
// the page has loaded through a pipe, then the proportional set size (PSS)
// of itself and of every process it started. The first run meets empty
// storage; the later ones start like an everyday launch.
//
// Runs inside the desktop session (ctest -L bench). QUILLET_BENCH_RUNS sets
// the number of runs (default 5).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/dispatch.h"
#include "platform/linux/linux_platform.h"
#include "ui/notes_window_controller.h"
#include "ui/web_resources.h"

namespace fs = std::filesystem;

namespace {

constexpr int kReportFd = 3;

struct Process {
  pid_t pid;
  pid_t parent;
  std::string name;
};

std::vector<Process> processes() {
  std::vector<Process> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == "Z") continue;
    out.push_back({static_cast<pid_t>(std::stol(id)), parent, line.substr(open + 1, close - open - 1)});
  }
  return out;
}

// kB of the "Pss:" and "Rss:" lines of /proc/<pid>/smaps_rollup.
std::pair<long, long> pssAndRss(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long pss = 0, rss = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    long kb = 0;
    fields >> key >> kb;
    if (key == "Pss:") pss = kb;
    if (key == "Rss:") rss = kb;
  }
  return {pss, rss};
}

// "<name>:<pss kB>:<rss kB>" for this process and everything it started.
std::string memoryReport() {
  auto all = processes();
  std::set<pid_t> family{::getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all) {
      if (family.count(p.parent) && family.insert(p.pid).second) grew = true;
    }
  }
  std::string report;
  for (const auto& p : all) {
    if (!family.count(p.pid)) continue;
    auto [pss, rss] = pssAndRss(p.pid);
    report += " " + (p.pid == ::getpid() ? std::string("quillet") : p.name) + ":" + std::to_string(pss) + ":" +
              std::to_string(rss);
  }
  return report;
}

void report(const std::string& line) {
  std::string text = line + "\n";
  if (::write(kReportFd, text.data(), text.size()) < 0) std::perror("report");
}

// The app's own start-up, reporting through fd 3.
int child(char** argv) {
  if (!web_resources::webFolder(linux_platform::executablePath())) {
    report("error the web interface was not found (build www_bundle)");
    return 1;
  }
  startup::Options options;
  options.applicationId = "app.quillet.StartupBench";
  options.notesMade = [](platform::Application& application, const std::shared_ptr<NotesWindowController>& notes) {
    std::weak_ptr<NotesWindowController> weak = notes;
    notes->onLoaded = [&application, weak] {
      auto n = weak.lock();
      if (!n) return;
      n->onLoaded = nullptr;
      report("loaded");
      // Memory once the page's own start-up has settled.
      dispatch::main().asyncAfter(1.0, [&application] {
        report("memory" + memoryReport());
        application.terminate();
      });
    };
  };
  char* args[] = {argv[0], nullptr};
  return startup::run(1, args, options);
}

struct Run {
  double seconds = -1;
  std::map<std::string, std::pair<long, long>> memory;  // name -> (PSS, RSS) kB, summed per name
  long pss() const {
    long sum = 0;
    for (const auto& [name, m] : memory) sum += m.first;
    return sum;
  }
  long rss() const {
    long sum = 0;
    for (const auto& [name, m] : memory) sum += m.second;
    return sum;
  }
};

Run launch(const std::string& self) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (fds[1] == kReportFd) {
      ::fcntl(kReportFd, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else {
      ::dup2(fds[1], kReportFd);
    }
    ::execl(self.c_str(), self.c_str(), "--child", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  Run run;
  FILE* in = ::fdopen(fds[0], "r");
  char buffer[4096];
  while (in && std::fgets(buffer, sizeof buffer, in)) {
    std::string line(buffer);
    if (line.rfind("loaded", 0) == 0) {
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    } else if (line.rfind("memory", 0) == 0) {
      std::istringstream items(line.substr(6));
      for (std::string item; items >> item;) {
        auto a = item.find(':');
        auto b = item.rfind(':');
        if (a == std::string::npos || a == b) continue;
        auto& m = run.memory[item.substr(0, a)];
        m.first += std::stol(item.substr(a + 1, b - a - 1));
        m.second += std::stol(item.substr(b + 1));
      }
    } else {
      std::fprintf(stderr, "child: %s", line.c_str());
    }
  }
  if (in) std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child(argv);

  int runs = 5;
  if (const char* n = std::getenv("QUILLET_BENCH_RUNS")) runs = std::max(1, std::atoi(n));
  char scratch[] = "/tmp/quillet-startup-bench-XXXXXX";
  if (!::mkdtemp(scratch)) return 2;
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(var, (std::string(scratch) + "/" + var).c_str(), 1);
  }
  const std::string self = linux_platform::executablePath();

  std::printf("Start-up to the editor page's load-finished, and memory (PSS) with the web processes\n");
  std::printf("targets: under 1.5 s; under 400 MB in all (tray page not created)\n\n");
  std::printf("%-5s %10s %10s %10s   %s\n", "run", "seconds", "PSS MB", "RSS MB", "per process (PSS MB)");
  std::vector<double> times;
  std::vector<double> totals;
  for (int i = 1; i <= runs; ++i) {
    Run run = launch(self);
    if (run.seconds < 0) {
      std::printf("%-5d the page did not load\n", i);
      continue;
    }
    std::string detail;
    for (const auto& [name, m] : run.memory) {
      char part[96];
      std::snprintf(part, sizeof part, "%s %.0f  ", name.c_str(), static_cast<double>(m.first) / 1024.0);
      detail += part;
    }
    std::printf("%-5s %10.3f %10.1f %10.1f   %s\n", (std::to_string(i) + (i == 1 ? "*" : "")).c_str(), run.seconds,
                static_cast<double>(run.pss()) / 1024.0, static_cast<double>(run.rss()) / 1024.0, detail.c_str());
    std::fflush(stdout);
    times.push_back(run.seconds);
    totals.push_back(static_cast<double>(run.pss()) / 1024.0);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  std::sort(totals.begin(), totals.end());
  std::printf("\n* first launch, empty storage\n");
  std::printf("start-up: median %.3f s, best %.3f s, worst %.3f s (target 1.5 s)\n", times[times.size() / 2],
              times.front(), times.back());
  std::printf("memory:   median %.0f MB, highest %.0f MB PSS in all (target 400 MB)\n", totals[totals.size() / 2],
              totals.back());
  return 0;
}
