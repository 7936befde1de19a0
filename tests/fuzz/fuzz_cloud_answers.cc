// Answers of the cloud services as they arrive over the network: the first
// byte picks the HTTP status, the rest is the body, read by the OpenAI and
// Gemini transcription readers, the chat reader and the failure wording.

#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/cloud_service.h"
#include "cloud/cloud_speech.h"
#include "cloud/llm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const int statuses[] = {200, 400, 401, 403, 429, 500, 0, 503};
  const int status = statuses[data[0] % 8];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto answer = QLCloudService::readAnswer(std::nullopt, status, body);
  QLCloudSpeech::openAIText(answer.object);
  QLCloudSpeech::geminiText(answer.object);
  LLM::openAIAnswer(answer.object);
  QLCloudService::speechFailure(data[0] & 8 ? "gemini" : "openai", answer);
  return 0;
}
