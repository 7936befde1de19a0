// Start-up of the app: from launching the process to the editor page's
// load-finished, and the memory of the app and its web processes once the
// editor is up and again once the on-device recogniser has loaded (the tray
// page is not created at start-up, so it is not in these figures). Goals:
// load-finished within 0.5 s, at most 250 MB once the recogniser is in.
//
// Each run is a new process: this program starts itself again with --child,
// and the child runs the app's own start-up (under an application id of its
// own so that a running Quillet is not disturbed). The child reports the moment
// the page has loaded through a pipe, then the proportional set size (PSS)
// of itself and of every process it started, 1 s after the load and again
// after kSettled seconds. Each round is a first launch on a fresh account
// (empty XDG folders: no web storage, no cut-down recogniser dictionary)
// followed by a second launch over what the first one left.
//
// Runs inside the desktop session (ctest -L bench). QUILLET_BENCH_RUNS sets
// the number of rounds (default 5).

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
constexpr double kSettled = 8.0;  // seconds after the load: the recogniser has loaded by then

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
    notes->onLoaded = [app = &application, weak] {
      auto n = weak.lock();
      if (!n) return;
      auto* const running = app;  // clearing onLoaded destroys this closure: only locals from here on
      n->onLoaded = nullptr;
      report("loaded");
      // Memory once the page's own start-up has settled, and once the recogniser has loaded.
      dispatch::main().asyncAfter(1.0, [] { report("memory" + memoryReport()); });
      dispatch::main().asyncAfter(kSettled, [running] {
        report("settled" + memoryReport());
        running->terminate();
      });
    };
  };
  char* args[] = {argv[0], nullptr};
  return startup::run(1, args, options);
}

using Memory = std::map<std::string, std::pair<long, long>>;  // name -> (PSS, RSS) kB, summed per name

long pssOf(const Memory& memory) {
  long sum = 0;
  for (const auto& [name, m] : memory) sum += m.first;
  return sum;
}

Memory parseMemory(const std::string& items) {
  Memory memory;
  std::istringstream in(items);
  for (std::string item; in >> item;) {
    auto a = item.find(':');
    auto b = item.rfind(':');
    if (a == std::string::npos || a == b) continue;
    auto& m = memory[item.substr(0, a)];
    m.first += std::stol(item.substr(a + 1, b - a - 1));
    m.second += std::stol(item.substr(b + 1));
  }
  return memory;
}

struct Run {
  double seconds = -1;
  Memory memory;   // 1 s after the load
  Memory settled;  // kSettled s after it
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
      run.memory = parseMemory(line.substr(6));
    } else if (line.rfind("settled", 0) == 0) {
      run.settled = parseMemory(line.substr(7));
    } else {
      std::fprintf(stderr, "child: %s", line.c_str());
    }
  }
  if (in) std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return run;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

struct Figures {
  std::vector<double> seconds, atLoad, settled;
  void add(const Run& run) {
    seconds.push_back(run.seconds);
    atLoad.push_back(mb(pssOf(run.memory)));
    settled.push_back(mb(pssOf(run.settled)));
  }
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void printRun(const std::string& label, const Run& run) {
  std::string detail;
  for (const auto& [name, m] : run.settled) {
    char part[96];
    std::snprintf(part, sizeof part, "%s %.0f  ", name.c_str(), mb(m.first));
    detail += part;
  }
  std::printf("%-9s %8.3f %12.1f %12.1f   %s\n", label.c_str(), run.seconds, mb(pssOf(run.memory)),
              mb(pssOf(run.settled)), detail.c_str());
  std::fflush(stdout);
}

void printSummary(const char* kind, const Figures& f) {
  if (f.seconds.empty()) return;
  std::printf(
      "%-14s start-up median %.3f s (best %.3f s); PSS median %.0f MB 1 s after the load, %.0f MB with the "
      "recogniser\n",
      kind, median(f.seconds), *std::min_element(f.seconds.begin(), f.seconds.end()), median(f.atLoad),
      median(f.settled));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child(argv);

  int rounds = 5;
  if (const char* n = std::getenv("QUILLET_BENCH_RUNS")) rounds = std::max(1, std::atoi(n));
  const std::string self = linux_platform::executablePath();

  std::printf("Start-up to the editor page's load-finished, and memory (PSS) with the web processes\n");
  std::printf("goals: load-finished within 0.5 s; at most 250 MB with the recogniser (tray page not created)\n\n");
  std::printf("%-9s %8s %12s %12s   %s\n", "launch", "seconds", "PSS MB +1 s", "PSS MB +8 s",
              "per process at +8 s (PSS MB)");
  Figures first, second;
  for (int i = 1; i <= rounds; ++i) {
    // A fresh account for each round.
    char scratch[] = "/tmp/quillet-startup-bench-XXXXXX";
    if (!::mkdtemp(scratch)) return 2;
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      ::setenv(var, (std::string(scratch) + "/" + var).c_str(), 1);
    }
    for (int nth = 1; nth <= 2; ++nth) {
      Run run = launch(self);
      const std::string label = std::to_string(i) + (nth == 1 ? " first" : " second");
      if (run.seconds < 0) {
        std::printf("%-9s the page did not load\n", label.c_str());
        continue;
      }
      printRun(label, run);
      (nth == 1 ? first : second).add(run);
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  if (first.seconds.empty() && second.seconds.empty()) return 1;
  std::printf("\n");
  printSummary("first launch:", first);
  printSummary("second launch:", second);
  return 0;
}
