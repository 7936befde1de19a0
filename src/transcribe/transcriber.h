#pragma once
// Turns recordings that are not live into text: decodes the sound of audio
// and video files to 16 kHz mono floats, and transcribes whole sample arrays
// with any engine, reporting progress from 0 to 1.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "transcribe/media_types.h"

namespace Transcriber {

using Progress = std::function<void(double)>;
using Completion = std::function<void(Result<std::string>)>;

// Samples per cloud request (180 s).
inline constexpr std::size_t kCloudPiece = 2'880'000;

// The first audio stream of the file at `path` as 16 kHz mono floats.
// Blocks for as long as decoding takes: never call it on the main thread.
Result<std::vector<float>> readAudio(const std::string& path);

// Transcribes `samples` with `engine` ("whisper", "openai", "gemini", anything
// else: the on-device recogniser); without one, the engine setting. The
// languages are the speech settings' locales, read now. `progress` and
// `completion` run on whatever thread the engine answers on; `completion`
// exactly once. Any thread; returns at once.
void transcribe(std::vector<float> samples, std::optional<std::string> engine = std::nullopt,
                Progress progress = nullptr, Completion completion = nullptr);
// The same with the given locale identifiers instead of the settings' (the command line's --language).
void transcribe(std::vector<float> samples, const std::string& engine, std::vector<std::string> locales,
                Progress progress, Completion completion);

// Tests: where cloud pieces go instead of QLCloudSpeech::transcribe (nullptr: back to it).
using CloudCall = std::function<void(std::vector<float> piece, const std::string& provider,
                                     const std::vector<std::string>& languages, Completion completion)>;
void setCloudForTesting(CloudCall call);

}  // namespace Transcriber
