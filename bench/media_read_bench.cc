// readAudio against the ffmpeg command line on the same long file (made here
// with ffmpeg): wall time of each, their ratio (ffmpeg ÷ ours, above 1 means
// we are faster), and our peak memory against the size of the samples.
// Usage: quillet_media_read_bench [SECONDS (default 3600)] [RUNS (default 3)]
// Prints figures; asserts nothing.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/linux/speech_linux.h"

using bench::Child;
using bench::median;
using bench::run;

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read") {
    auto outcome = linux_platform::makeFfmpegAudioFileReader()->read(argv[2]);
    auto* samples = std::get_if<std::vector<float>>(&outcome);
    if (!samples) return 1;
    return 0;
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  namespace fs = std::filesystem;
  fs::path file = fs::temp_directory_path() / ("quillet-bench-" + std::to_string(getpid()) + ".mp3");
  std::printf("making %d s of mp3 (speech-like: 44.1 kHz stereo, 128 kbit/s)...\n", seconds);
  std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=220:beep_factor=4:duration=" +
                     std::to_string(seconds) + "' -ac 2 -c:a libmp3lame -b:a 128k '" + file.string() + "'";
  if (std::system(make.c_str()) != 0) return 1;

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The same process on one second of audio: what the libraries take before any samples.
  fs::path small = file;
  small.replace_extension(".1s.mp3");
  std::system(
      ("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 -c:a libmp3lame '" + small.string() + "'")
          .c_str());
  const double baseline = double(run({self, "--read", small.string()}).peakKiB) * 1024;
  fs::remove(small);
  std::vector<double> ours, theirs, ratios, peaks;
  for (int i = 0; i < runs; ++i) {
    Child a = run({self, "--read", file.string()});
    Child b = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", file.string(), "-ac", "1", "-ar", "16000", "-f",
                   "f32le", "-"});
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "a run failed (%d, %d)\n", a.status, b.status);
      return 1;
    }
    ours.push_back(a.seconds);
    theirs.push_back(b.seconds);
    ratios.push_back(b.seconds / a.seconds);
    peaks.push_back(double(a.peakKiB) * 1024);
  }
  const double sampleBytes = double(seconds) * 16000 * sizeof(float);
  std::printf("readAudio           median %.2f s (%.0f× real time)\n", median(ours), seconds / median(ours));
  std::printf("ffmpeg to f32le     median %.2f s\n", median(theirs));
  std::printf("speed ratio         median %.2f (ffmpeg ÷ readAudio; goal ≥ 1.0)\n", median(ratios));
  std::printf("peak memory         median %.1f MB for %.1f MB of samples: %.2f× (goal ≤ 1.2×)\n", median(peaks) / 1e6,
              sampleBytes / 1e6, median(peaks) / sampleBytes);
  std::printf("  above the %.1f MB the process takes for a 1 s file: %.2f×\n", baseline / 1e6,
              (median(peaks) - baseline) / sampleBytes);
  fs::remove(file);
  return 0;
}
