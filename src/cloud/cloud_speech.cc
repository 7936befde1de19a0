#include "cloud/cloud_speech.h"

namespace QLCloudSpeech {

void transcribe(std::vector<float>, const std::string&, const std::vector<std::string>&,
                std::function<void(Result<std::string>)> completion) {
  completion(Result<std::string>::failure("Cloud transcription is not available in this build."));
}

}  // namespace QLCloudSpeech
