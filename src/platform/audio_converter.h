#pragma once
// Sample-rate and channel conversion of float audio. A converter is a stream:
// it keeps its filter state between buffers, so consecutive buffers join
// without clicks. One thread at a time.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio_input.h"

namespace platform {

class AudioConverter {
 public:
  enum class Status { HaveData, Error };
  using Factory = std::function<std::unique_ptr<AudioConverter>(const AudioFormat& from, const AudioFormat& to)>;

  virtual ~AudioConverter() = default;
  // Converts `input` into `output` (room for `capacity` frames in the target
  // format) and sets `produced`. Whatever does not fit stays buffered for the
  // next call.
  virtual Status convert(const AudioBuffer& input, float* output, std::uint32_t capacity, std::uint32_t& produced) = 0;

  // A converter between the two formats, or none when the platform has none.
  static std::unique_ptr<AudioConverter> make(const AudioFormat& from, const AudioFormat& to);
  // Installs how converters are made; nullptr restores the fallback, which makes none.
  static void setFactory(Factory factory);
};

}  // namespace platform
