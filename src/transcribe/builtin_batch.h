#pragma once
// Whole recordings through the on-device recogniser, in pieces of 50 seconds
// one after another. A piece the recogniser ends with an error (silence, for
// example) leaves only a gap in the text.

#include <memory>
#include <string>
#include <vector>

#include "transcribe/transcriber.h"

namespace BuiltinBatch {

// Samples per recognition request (50 s).
inline constexpr std::size_t kPiece = 800'000;

// `locales`: the languages asked for, most wanted first; RecognizerChoice
// picks the model (the environment's languages count after them). `progress`
// gets end-of-piece ÷ total after each recognised piece; `completion` runs
// once with the pieces' texts joined by one blank.
// Both run on the recogniser's thread or on a global queue. Any thread.
void transcribe(std::vector<float> samples, const std::vector<std::string>& locales, Transcriber::Progress progress,
                Transcriber::Completion completion);

// The same transcription fed while the recording is made: each piece is
// recognised as its audio comes, and its text is ready soon after its last
// sample. Pieces still run one at a time: audio past a full piece waits
// until that piece has its text. `completion` as for transcribe(). Any thread.
std::shared_ptr<Transcriber::Stream> stream(const std::vector<std::string>& locales,
                                            Transcriber::Completion completion);

}  // namespace BuiltinBatch
