// Whisper's raw transcript text: tags removed and white space collapsed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "whisper/whisper_transcriber.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QLWhisper::cleanup(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
