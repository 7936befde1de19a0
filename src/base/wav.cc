/*
 * Builds the file in one string: a 44-byte header, then each sample as two bytes. Numbers are
 * written low byte first by shifting, so the host's byte order does not matter.
 */
#include "base/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace base {
namespace {

void putLE(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::string wav(std::span<const float> samples) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data, so 38 for one
  // sample.
  putLE(out, dataBytes + 36, 4);
  out += "WAVEfmt ";
  putLE(out, 16, 4);
  putLE(out, 1, 2);  // PCM
  putLE(out, 1, 2);  // mono
  putLE(out, kWavSampleRate, 4);
  // Bytes per second: 16000 samples of 2 bytes make 32000.
  putLE(out, kWavSampleRate * 2, 4);
  putLE(out, 2, 2);
  putLE(out, 16, 2);
  out += "data";
  putLE(out, dataBytes, 4);
  for (float x : samples) {
    // NaN counts as silence; truncation toward zero never reaches -32768.
    const float clamped = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    const auto value = static_cast<std::int16_t>(clamped * 32767.0f);
    putLE(out, static_cast<std::uint16_t>(value), 2);
  }
  return out;
}

}  // namespace base
