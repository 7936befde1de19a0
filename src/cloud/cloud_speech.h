#pragma once
// Cloud speech services (OpenAI, Gemini) with the user's own key: a recording
// in, its text out. No state between calls.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace QLCloudSpeech {

inline constexpr const char* openAIModel = "gpt-4o-transcribe";
inline constexpr const char* geminiModel = "gemini-flash-latest";
// Fewer samples than this (0.5 s) give empty text without a request.
inline constexpr std::size_t kMinimumSamples = 8000;
// The longest piece one request carries: five minutes at 16 kHz.
inline constexpr std::size_t kPieceSamples = 4'800'000;
inline constexpr double kRequestTimeout = 120;

// samples: 16 kHz mono; provider: the service ("gemini" picks Gemini,
// anything else OpenAI); languages: the session's locale identifiers. Long
// recordings go in five-minute pieces, one request after the other. The
// completion runs exactly once: on the HTTP client's thread, or before this
// returns when there is no key or too little audio.
void transcribe(std::vector<float> samples, const std::string& provider, const std::vector<std::string>& languages,
                std::function<void(Result<std::string>)> completion);

// The English names of the locales' languages, without repeats, joined
// with " or " ("English or German").
std::string names(const std::vector<std::string>& languages);

// The text of a transcription answer (an empty text for any other shape).
std::string openAIText(const Json& answer);
std::string geminiText(const Json& answer);

}  // namespace QLCloudSpeech
