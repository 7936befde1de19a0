// Prompt answers from a cloud model, stripped of Markdown before they are read aloud.

#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/llm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LLM::stripMarkdown(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
