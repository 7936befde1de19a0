#pragma once
// WAV files of 16 kHz mono recordings, as the cloud services take them and
// as recordings waiting for their text are kept on disk.

#include <span>
#include <string>

namespace base {

inline constexpr int kWavSampleRate = 16000;

// A 16-bit PCM mono 16 kHz WAV file of `samples` (clamped to -1...1; NaN is silence).
std::string wav(std::span<const float> samples);

}  // namespace base
