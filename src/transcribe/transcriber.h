#pragma once
// Turns recordings that are not live into text: decodes the sound of audio
// and video files to 16 kHz mono floats, and transcribes whole sample arrays
// with any engine, reporting progress from 0 to 1.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "speech/engine_id.h"
#include "transcribe/media_types.h"

namespace Transcriber {

using Progress = std::function<void(double)>;
using Completion = std::function<void(Result<std::string>)>;

// Samples per cloud request (180 s).
inline constexpr std::size_t kCloudPiece = 2'880'000;

// The first audio stream of the file at `path` as 16 kHz mono floats.
// Blocks for as long as decoding takes: never call it on the main thread.
Result<std::vector<float>> readAudio(const std::string& path);

// Transcribes `samples` with `engine`; without one, the engine setting. The
// languages are the speech settings' locales, read now. `progress` and
// `completion` run on whatever thread the engine answers on; `completion`
// exactly once. Any thread; returns at once.
void transcribe(std::vector<float> samples, std::optional<SpeechEngine> engine = std::nullopt,
                Progress progress = nullptr, Completion completion = nullptr);
// The same with the given locale identifiers instead of the settings' (the command line's --language).
void transcribe(std::vector<float> samples, SpeechEngine engine, std::vector<std::string> locales, Progress progress,
                Completion completion);

// A recording transcribed while it is being made: its samples (16 kHz mono)
// are appended as they come and the recogniser works on them meanwhile, so
// the text is ready soon after `end`. The completion gets the text that
// transcribe() gives for the same samples. Any thread, one caller at a time.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual void append(const float* samples, std::size_t count) = 0;
  virtual void end() = 0;
  // Drops the recording: the completion is not called after this returns.
  virtual void cancel() = 0;
};

// A stream for `engine` with the speech settings' languages, when the engine
// recognises audio as it comes (the on-device recogniser); none for the
// engines that take whole recordings. `completion` runs once, on the
// recogniser's thread or a global queue. Any thread.
std::shared_ptr<Stream> stream(SpeechEngine engine, Completion completion);

// Tests: where cloud pieces go instead of QLCloudSpeech::transcribe (nullptr: back to it).
using CloudCall = std::function<void(std::vector<float> piece, const std::string& provider,
                                     const std::vector<std::string>& languages, Completion completion)>;
void setCloudForTesting(CloudCall call);

}  // namespace Transcriber
