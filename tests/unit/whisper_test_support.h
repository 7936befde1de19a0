#pragma once
// A private application-support folder for one test (XDG_DATA_HOME points
// into a fresh temporary folder), with helpers to lay model files into it.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "whisper/whisper_models.h"

class ScratchDataHome {
 public:
  ScratchDataHome() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("quillet-whisper-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~ScratchDataHome() {
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScratchDataHome(const ScratchDataHome&) = delete;
  ScratchDataHome& operator=(const ScratchDataHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // A file of `bytes` bytes at `file` (sparse: the size is what counts).
  static void sized(const std::filesystem::path& file, std::int64_t bytes) {
    { std::ofstream(file, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(bytes));
  }
  // The model's file, complete unless `offBy` says otherwise.
  static void place(const QLWhisper::Model& model, std::int64_t offBy = 0) {
    sized(QLWhisper::path(model), model.bytes + offBy);
  }
  // Bytes that pass as a ggml Whisper file of `architecture`: the magic and
  // the header fields the check reads, then filler up to `bytes`.
  static std::string modelBody(std::size_t bytes, const QLWhisper::Architecture& architecture) {
    std::string body(bytes, '\0');
    const std::int32_t fields[11] = {51864,
                                     1500,
                                     architecture.audioState,
                                     6,
                                     architecture.audioLayers,
                                     448,
                                     architecture.audioState,
                                     6,
                                     architecture.textLayers,
                                     architecture.mels,
                                     1};
    std::memcpy(body.data(), "lmgg", 4);
    std::memcpy(body.data() + 4, fields, sizeof fields);
    for (std::size_t i = 4 + sizeof fields; i < bytes; ++i) body[i] = static_cast<char>((i * 7919) >> 3);
    return body;
  }
  // A catalogue entry for `body` (as modelBody makes it), with the body's real SHA-1.
  static QLWhisper::Model modelFor(const std::string& key, const std::string& file, const std::string& body,
                                   const QLWhisper::Architecture& architecture) {
    const auto scratch = std::filesystem::temp_directory_path() / ("quillet-sha1-" + std::to_string(::getpid()));
    std::ofstream(scratch, std::ios::binary | std::ios::trunc) << body;
    auto sha1 = QLWhisper::sha1HexOfFile(scratch);
    std::filesystem::remove(scratch);
    return {key, file, static_cast<std::int64_t>(body.size()), key, "Test model", architecture, sha1.value_or("")};
  }
  // The samples of a 16-bit PCM mono WAV file (whisper.cpp's samples are 16 kHz), scaled to -1…1; none when it has no
  // data.
  static std::vector<float> wavSamples(const std::filesystem::path& file) {
    const std::string wav = read(file);
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
      std::uint32_t size = 0;
      std::memcpy(&size, wav.data() + at + 4, 4);
      if (wav.compare(at, 4, "data") == 0) {
        std::vector<float> samples(std::min<std::size_t>(size, wav.size() - at - 8) / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
          std::int16_t value = 0;
          std::memcpy(&value, wav.data() + at + 8 + 2 * i, 2);
          samples[i] = static_cast<float>(value) / 32768.0f;
        }
        return samples;
      }
      at += 8 + size + (size & 1);
    }
    return {};
  }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};
