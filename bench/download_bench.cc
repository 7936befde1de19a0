// Model download throughput: our downloader (libcurl behind the HTTP port,
// progress reports, size, header and SHA-1 check, move into place) against
// the curl command fetching the same file from the same loopback server, and
// the check alone. The target is a ratio of at least 0.9 for the transfer;
// the ratios are printed, not asserted.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "fakes/fake_services.h"
#include "integration/test_http_server.h"
#include "platform/linux/http_client_curl.h"
#include "unit/whisper_test_support.h"
#include "whisper/whisper_downloader.h"

// Downloads and checks one generated model file over and over, timing each step by hand. The
// benchmark functions draw on one shared Setup, which holds the loopback server, the file's bytes
// and the model description. Each function leaves its mean time in a namespace variable, and main
// turns those means into throughputs and ratios once the benchmarks have run. A later run of the
// same function overwrites the earlier mean, so the order of registration decides which figures
// are compared.
extern char** environ;

namespace {

constexpr std::int64_t kSize = 256LL * 1024 * 1024;
const QLWhisper::Architecture kLayout{512, 6, 6, 80};

// Members are initialised in the order they are declared, and that order matters: the model is
// described from *body, so body must stay above it. The server resource shares the same body
// through the pointer instead of holding a second 256 MiB copy.
struct Setup {
  FakeServices services;
  ScratchDataHome home;
  TestHttpServer server;
  std::shared_ptr<const std::string> body =
      std::make_shared<const std::string>(ScratchDataHome::modelBody(static_cast<std::size_t>(kSize), kLayout));
  QLWhisper::Model model = ScratchDataHome::modelFor("bench", "ggml-bench.bin", *body, kLayout);
  Setup() {
    TestHttpServer::Resource resource;
    resource.body = body;
    server.serve("/models/ggml-bench.bin", resource);
    services.prefs->set(QLWhisper::kModelBaseKey, server.url("/models/"));
  }
};

// Built on the first call and never deleted, so the server and the data folder last through all
// the benchmarks.
Setup& setup() {
  static auto* s = new Setup();
  return *s;
}

// Mean seconds per iteration. Zero means the benchmark did not run, for example because a filter
// left it out, and main then prints no summary.
double ourSeconds = 0;
double curlSeconds = 0;
double checkSeconds = 0;

void BM_Downloader(benchmark::State& state) {
  auto& s = setup();
  auto downloader = std::make_shared<QLWhisper::Downloader>(linux_platform::makeCurlHttpClient(), std::vector{s.model});
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::optional<std::string> error;
  // Progress reports are ignored until the one that says the download has ended, with or without
  // an error. The flag and the error change under the mutex that the waiting loop below holds when
  // it reads the flag.
  downloader->onProgress = [&](const std::string&, double, const std::optional<std::string>& e, bool d) {
    if (!d) return;
    std::lock_guard lock(mutex);
    done = true;
    error = e;
    changed.notify_all();
  };
  double total = 0;
  for (auto _ : state) {
    std::filesystem::remove(QLWhisper::path(s.model));
    // Must be reset before start, or the wait would see the previous iteration's result and return
    // at once.
    done = false;
    auto began = std::chrono::steady_clock::now();
    downloader->start("bench");
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so a download that ends before this line is not
    // missed.
    changed.wait(lock, [&] { return done; });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (error) state.SkipWithError(error->c_str());
  }
  ourSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kSize);
}

// The content check a finished download gets (the file is in the page cache, as it is after a download).
void BM_ModelCheck(benchmark::State& state) {
  auto& s = setup();
  const auto file = QLWhisper::dir() / "check-copy.bin";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the first check reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << *s.body;
  double total = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto problem = QLWhisper::problemWithModelFile(s.model, file);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (problem) state.SkipWithError(problem->c_str());
  }
  checkSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kSize);
  std::filesystem::remove(file);
}

void BM_CurlCommand(benchmark::State& state) {
  auto& s = setup();
  std::string out = (QLWhisper::dir() / "curl-copy.bin").string();
  std::string url = s.server.url("/models/ggml-bench.bin");
  double total = 0;
  for (auto _ : state) {
    // With -f curl exits with an error on an HTTP failure status, so an error page is not timed as
    // a download.
    const char* argv[] = {"curl", "-s", "-f", "-o", out.c_str(), url.c_str(), nullptr};
    auto began = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    // The conditions run in order: waitpid is reached only when the spawn succeeded and pid is
    // set. The measured time includes starting the curl process.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the curl command failed");
      break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(seconds);
    total += seconds;
    std::filesystem::remove(out);
  }
  // The divisor is kept at 1 or more, so the division is defined whatever the count. If the very
  // first transfer fails, the total is 0 and so is the mean, which suppresses the summary.
  curlSeconds = total / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetBytesProcessed(state.iterations() * kSize);
}

// The two downloads alternate, so the second pair supplies the means that main compares. The
// iteration count is fixed, so the library does not search for one.
BENCHMARK(BM_CurlCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_Downloader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_CurlCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_Downloader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_ModelCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The last run of each, taken after both had warmed up the page cache.
  if (ourSeconds > 0 && curlSeconds > 0 && checkSeconds > 0 && ourSeconds > checkSeconds) {
    // Both sides move the same bytes, so a ratio of speeds is the inverse ratio of times. With 1.0
    // s for ours, 0.4 s for the check and 0.5 s for curl, the ratio is 0.50 with the check; the
    // transfer alone takes 0.6 s, giving 0.83.
    const double transfer = ourSeconds - checkSeconds;
    std::printf(
        "download throughput: ours %.0f MB/s with the check, curl command %.0f MB/s, ratio %.2f; "
        "transfer alone %.0f MB/s, ratio %.2f (target >= 0.90)\n",
        kSize / ourSeconds / 1e6, kSize / curlSeconds / 1e6, curlSeconds / ourSeconds, kSize / transfer / 1e6,
        curlSeconds / transfer);
    std::printf("model check (size, header, SHA-1): %.0f ms for %lld MB, %.0f MB/s, off the main thread\n",
                checkSeconds * 1e3, static_cast<long long>(kSize / 1000000), kSize / checkSeconds / 1e6);
  }
  return 0;
}
