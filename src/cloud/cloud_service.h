#pragma once
// What the speech and chat clients share about the two cloud services: where
// they are, how a key travels, how long a request may take, and the first
// reading of an answer. Any thread.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace QLCloudService {

// "gemini" means Gemini; every other provider name means OpenAI.
bool isGemini(const std::string& provider);
// "Gemini" or "OpenAI", as messages name the service.
std::string displayName(const std::string& provider);

// "No OpenAI key yet (Settings > Speech)." and the same for Gemini, a
// failure of kind noKey.
QLTranscribeError noKeyFailure(const std::string& provider);

inline constexpr const char* kOpenAIDefaultBase = "https://api.openai.com";
inline constexpr const char* kGeminiDefaultBase = "https://generativelanguage.googleapis.com";

// The service's base address from the speech settings, without a final "/":
// anything but an http(s) address with a host reads as the public default.
std::string baseURL(const std::string& provider);
// A key may go to `url`: https, or plain http to this computer only.
bool mayCarryKey(const std::string& url);

// `normal`, unless the environment variable QUILLET_CLOUD_TIMEOUT (seconds,
// read once) asks for another time-out: a hook for tests, which cannot wait
// two minutes for a server that never answers.
double timeout(double normal);

// The first reading of an answer: the transport error when none came, else
// the status and the body as a JSON object (empty when it is not one).
struct Answer {
  std::optional<std::string> transportError;
  int status = 0;
  Json object = Json::object();
};
Answer readAnswer(const std::optional<std::string>& transportError, int status, const std::string& body);

// The "message" string of the "error" object of an answer, "" when missing.
std::string errorMessage(const Json& object);

// What a speech request's answer means when it is not a success: none for
// status 200, else the sentence the user reads (key refused, quota, another
// status with the service's own words cut to 140 characters) and its kind
// (no connection, rate limit, the service failing, key refused, other).
std::optional<QLTranscribeError> speechFailure(const std::string& provider, const Answer& answer);

// Sends one request to `path` under the provider's base address, with the
// key in the provider's header (never in the address). A base address the
// key may not go to answers with a transport error and sends nothing.
struct Request {
  std::string provider;
  std::string key;
  std::string method = "POST";
  std::string path;
  std::string contentType;
  std::string body;
  double timeout = 60;
};
void send(Request request, std::function<void(const Answer&)> completion);

// One cheap authenticated request (the list of models) to tell whether `key`
// works: success, or the message a transcription would show.
void checkKey(const std::string& provider, const std::string& key, std::function<void(Result<void>)> completion);

}  // namespace QLCloudService
