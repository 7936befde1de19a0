// A downloaded Whisper model as found on disk: the release's tiny test model
// changed by the input (its first four bytes cut the file to a length, every
// further five bytes set one byte: a 32-bit offset and the value), checked
// like a download before use and handed to whisper.cpp only when it passes.
// Whatever the loader itself would do with a damaged file is guarded here.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "whisper/tiny_model.h"
#include "whisper/whisper_api.h"
#include "whisper/whisper_models.h"

namespace fs = std::filesystem;

namespace {

std::string original() {
  std::ifstream in(fs::path(QUILLET_WHISPER_TEST_MODELS) / kTinyTestModel.file, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.size() != static_cast<std::size_t>(kTinyTestModel.bytes)) __builtin_trap();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string model = original();
  static const fs::path file = fs::temp_directory_path() / ("quillet-fuzz-model-" + std::to_string(::getpid()));
  std::string bytes = model;
  if (size >= 4) {
    std::uint32_t length = 0;
    std::memcpy(&length, data, 4);
    if (length != 0) bytes.resize(length % (bytes.size() + 1));
    for (std::size_t at = 4; at + 5 <= size; at += 5) {
      std::uint32_t offset = 0;
      std::memcpy(&offset, data + at, 4);
      if (!bytes.empty()) bytes[offset % bytes.size()] = static_cast<char>(data[at + 4]);
    }
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const bool unchanged = bytes == model;
  auto checked = QLWhisper::checkModelFile(kTinyTestModel, file);
  if (checked.ok() != unchanged) __builtin_trap();  // only the published file passes
  if (!checked.ok() && checked.error().message.empty()) __builtin_trap();
  if (checked.ok()) {
    auto api = QLWhisper::builtInApi();
    whisper_context* ctx = api->initFromFile(file.string(), {false, std::nullopt});
    if (!ctx) __builtin_trap();
    api->free(ctx);
  }
  fs::remove(file);
  return 0;
}
