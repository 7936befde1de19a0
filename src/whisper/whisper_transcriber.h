#pragma once
// Local speech recognition with whisper.cpp. One context (a loaded model) is
// kept between recordings on the serial queue "quillet.whisper", which is the
// only place it is created, used or freed: transcriptions from dictation,
// files, live mode and videos run there one at a time, in arrival order.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "whisper/whisper_api.h"

namespace QLWhisper {

inline constexpr const char* kNotDownloadedMessage = "The Whisper model is not downloaded yet (Settings > Speech).";
inline constexpr const char* kCancelledMessage = "The Whisper transcription was cancelled.";
inline constexpr const char* kNoLocalWhisperMessage =
    "This build of Quillet has no local Whisper; pick another engine (Settings > Speech).";

using Completion = std::function<void(Result<std::string>)>;
// The share of the recording transcribed, from 0 to 1, on the whisper queue.
using Progress = std::function<void(double)>;

// Transcribes 16 kHz mono `samples` with the model `modelKey`, restricted to
// the languages of the locale identifiers in `languages` (user's order).
// `completion` runs exactly once: on the calling thread before this returns
// when the build has no local Whisper or the model is unknown or not
// downloaded, otherwise later on the whisper queue. Any thread; a completion
// must not wait for the whisper queue.
void transcribe(std::vector<float> samples, std::vector<std::string> languages, const std::string& modelKey,
                Completion completion, Progress progress = nullptr);

// Stops the transcription running now and drops those already asked for:
// each completes with kCancelledMessage. Later requests run as usual. Any thread.
void cancel();

// Locale identifiers (tr-TR, en_US, nb-NO...) to the distinct Whisper language
// codes the library knows, in order of first appearance. Any thread.
std::vector<std::string> languageCodes(const std::vector<std::string>& locales);

// Tidies recogniser output: bracketed tags ([BLANK_AUDIO], [Music]) and runs
// of white space become single spaces, and the ends are trimmed. Any thread.
std::string cleanup(std::string_view text);

// Frees the context after everything already queued; the caller waits.
// For the application's termination.
void unloadBeforeExit();
// The same release without waiting.
void unload();
// Frees the context, without waiting, only if it holds the model `key`
// (a deleted model's memory goes with its file).
void unloadIfLoaded(const std::string& key);

// Whether this build can run Whisper at all (the settings screen says so).
bool available();
// The whisper.cpp release built in ("1.9.3"); empty without one.
std::string libraryVersion();

// Decoding threads for this many active processors: two are left to the
// rest of the app, and more than four do not pay off.
int decodingThreads(int activeProcessors);

// Tests: makes `api` the table every later call uses (nullptr: the build's
// own) and starts over with no context and a new queue. A context loaded
// through the previous table is dropped, not freed.
void setApi(std::shared_ptr<const WhisperApi> api);

}  // namespace QLWhisper
