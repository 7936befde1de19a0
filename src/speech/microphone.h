#pragma once
// Opening, starting and closing the default input, shared by dictation's
// speech engine and live mode. Each failure is the sentence the user sees.
// Any one thread per engine; calls that may throw are guarded here.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_converter.h"
#include "platform/audio_input.h"

namespace Microphone {

// Buffers of about this many frames reach the tap.
inline constexpr std::uint32_t kTapFrames = 1024;

// A new engine on the default input and its format, or none and `message`.
std::unique_ptr<platform::AudioEngine> open(platform::AudioFormat& format, std::string& message);
// Installs `tap` in the input's own format, prepares and starts the engine;
// on failure the tap is removed again and the message comes back.
std::optional<std::string> start(platform::AudioEngine& engine, const platform::AudioFormat& format,
                                 platform::AudioEngine::TapBlock tap);
// One tap buffer through `converter` to `outRate`; empty when the buffer
// holds nothing, its conversion fails or there is no memory for it (a lost
// buffer, not a lost recording). Audio thread.
std::vector<float> convert(platform::AudioConverter& converter, const platform::AudioBuffer& buffer, double outRate);
// Stops the engine if it runs and removes its tap.
void close(platform::AudioEngine& engine);

}  // namespace Microphone
