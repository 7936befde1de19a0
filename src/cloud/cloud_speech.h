#pragma once
// Cloud speech services (OpenAI, Gemini) with the user's own key: a recording
// in, its text out.

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace QLCloudSpeech {

// samples: 16 kHz mono; provider: the engine name ("gemini" picks Gemini,
// anything else OpenAI); languages: the session's locale identifiers. The
// completion runs exactly once, on any thread (also before this returns).
void transcribe(std::vector<float> samples, const std::string& provider, const std::vector<std::string>& languages,
                std::function<void(Result<std::string>)> completion);

}  // namespace QLCloudSpeech
