// Our local Whisper against the release's own whisper-cli, built from the
// same whisper.cpp source with the same options (this machine's CPU, ggml's
// own threads). Both transcribe samples/jfk.wav with the release's tiny test
// model, in English, on the same number of threads (ours: min(4, processors
// - 2)), greedy with the library's default fallback, no timestamps,
// non-speech tokens suppressed; each run is a whole process (load and
// transcribe; ours also checks the model file's SHA-1, as it does before
// every load), alternating. Prints the medians, their ratio (goal <= 1.05)
// and each one's peak memory; asserts nothing.
// Usage: quillet_whisper_cli_bench [RUNS (default 7)]

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "unit/whisper_test_support.h"
#include "whisper/tiny_model.h"
#include "whisper/whisper_models.h"
#include "whisper/whisper_transcriber.h"

namespace fs = std::filesystem;

namespace {

const fs::path kModels = QUILLET_WHISPER_SOURCE_TREE "/models";
const fs::path kSample = QUILLET_WHISPER_SOURCE_TREE "/samples/jfk.wav";

// One transcription the way the app makes it: the model checked, loaded and run.
int transcribeOnce() {
  ScratchDataHome home;
  QLWhisper::setModelsForTesting({kTinyTestModel});
  fs::copy_file(kModels / kTinyTestModel.file, QLWhisper::path(kTinyTestModel));
  std::promise<bool> done;
  QLWhisper::transcribe(ScratchDataHome::wavSamples(kSample), {"en-US"}, kTinyTestModel.key,
                        [&done](Result<std::string> r) { done.set_value(static_cast<bool>(r)); });
  const bool ok = done.get_future().get();
  QLWhisper::unloadBeforeExit();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--ours") return transcribeOnce();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

  const std::string cli = QUILLET_WHISPER_CLI_PREFIX "/bin/whisper-cli";
  if (!fs::exists(cli)) {
    std::printf("building whisper-cli once from the same source (a few minutes)...\n");
    std::fflush(stdout);
    const std::string build =
        "'" QUILLET_CMAKE "' -DSOURCE='" QUILLET_WHISPER_SOURCE_TREE "' -DPREFIX='" QUILLET_WHISPER_CLI_PREFIX
        "' -DVARIANT=cli -P '" QUILLET_WHISPER_BUILD_SCRIPT "'";
    if (std::system(build.c_str()) != 0 || !fs::exists(cli)) {
      std::fprintf(stderr, "could not build whisper-cli\n");
      return 1;
    }
  }
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  const std::string threads = std::to_string(QLWhisper::decodingThreads(processors > 0 ? processors : 1));
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::vector<double> ours, theirs, ratios, oursPeak, theirsPeak;
  for (int i = 0; i < runs; ++i) {
    bench::Child a = bench::run({self, "--ours"});
    bench::Child b = bench::run({cli, "-m", (kModels / kTinyTestModel.file).string(), "-f", kSample.string(), "-l",
                                 "en", "-t", threads, "-bs", "1", "-nt", "-sns", "-np"},
                                /*quiet=*/true);
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "a run failed (ours %d, whisper-cli %d)\n", a.status, b.status);
      return 1;
    }
    ours.push_back(a.seconds);
    theirs.push_back(b.seconds);
    ratios.push_back(a.seconds / b.seconds);
    oursPeak.push_back(double(a.peakKiB) / 1024);
    theirsPeak.push_back(double(b.peakKiB) / 1024);
  }
  std::printf("jfk.wav (11 s), tiny test model, %s thread(s), %d runs each\n", threads.c_str(), runs);
  std::printf("ours         median %.3f s, peak %.1f MB\n", bench::median(ours), bench::median(oursPeak));
  std::printf("whisper-cli  median %.3f s, peak %.1f MB\n", bench::median(theirs), bench::median(theirsPeak));
  std::printf("time ratio   median %.3f (ours / whisper-cli; goal <= 1.05)\n", bench::median(ratios));
  return 0;
}
