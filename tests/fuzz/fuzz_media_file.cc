// The media reader on arbitrary file contents: FFmpeg probes, demuxes and
// decodes whatever the bytes claim to be. Nothing may crash or leak, and the
// result is samples or a failure.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/speech_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto reader = linux_platform::makeFfmpegAudioFileReader();
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/quillet-fuzz-media-" + std::to_string(::getpid());
  }();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  auto outcome = reader->read(path);
  if (auto* samples = std::get_if<std::vector<float>>(&outcome)) {
    volatile float sink = samples->empty() ? 0 : samples->back();
    (void)sink;
  }
  return 0;
}
