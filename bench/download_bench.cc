// Model download throughput: our downloader (libcurl behind the HTTP port,
// progress reports, size check, move into place) against the curl command
// fetching the same file from the same loopback server. The target is a
// ratio of at least 0.9; the ratio is printed, not asserted.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "fakes/fake_services.h"
#include "integration/test_http_server.h"
#include "platform/linux/http_client_curl.h"
#include "unit/whisper_test_support.h"
#include "whisper/whisper_downloader.h"

extern char** environ;

namespace {

constexpr std::int64_t kSize = 256LL * 1024 * 1024;
const QLWhisper::Model kModel{"bench", "ggml-bench.bin", kSize, "Bench", "Benchmark model", {}, {}};

struct Setup {
  FakeServices services;
  ScratchDataHome home;
  TestHttpServer server;
  Setup() {
    TestHttpServer::Resource resource;
    resource.body = TestHttpServer::pattern(static_cast<std::size_t>(kSize));
    server.serve("/models/ggml-bench.bin", resource);
    services.prefs->set(QLWhisper::kModelBaseKey, server.url("/models/"));
  }
};

Setup& setup() {
  static auto* s = new Setup();
  return *s;
}

double ourSeconds = 0;
double curlSeconds = 0;

void BM_Downloader(benchmark::State& state) {
  auto& s = setup();
  auto downloader = std::make_shared<QLWhisper::Downloader>(linux_platform::makeCurlHttpClient(), std::vector{kModel});
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::optional<std::string> error;
  downloader->onProgress = [&](const std::string&, double, const std::optional<std::string>& e, bool d) {
    if (!d) return;
    std::lock_guard lock(mutex);
    done = true;
    error = e;
    changed.notify_all();
  };
  double total = 0;
  for (auto _ : state) {
    std::filesystem::remove(QLWhisper::path(kModel));
    done = false;
    auto began = std::chrono::steady_clock::now();
    downloader->start("bench");
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done; });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (error) state.SkipWithError(error->c_str());
  }
  ourSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kSize);
  (void)s;
}

void BM_CurlCommand(benchmark::State& state) {
  auto& s = setup();
  std::string out = (QLWhisper::dir() / "curl-copy.bin").string();
  std::string url = s.server.url("/models/ggml-bench.bin");
  double total = 0;
  for (auto _ : state) {
    const char* argv[] = {"curl", "-s", "-f", "-o", out.c_str(), url.c_str(), nullptr};
    auto began = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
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
  curlSeconds = total / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(BM_CurlCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_Downloader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_CurlCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_Downloader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The last run of each, taken after both had warmed up the page cache.
  if (ourSeconds > 0 && curlSeconds > 0) {
    double ratio = curlSeconds / ourSeconds;
    std::printf("download throughput: ours %.0f MB/s, curl command %.0f MB/s, ratio %.2f (target >= 0.90)\n",
                kSize / ourSeconds / 1e6, kSize / curlSeconds / 1e6, ratio);
  }
  return 0;
}
