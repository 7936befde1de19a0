// The table of a build made without whisper.cpp: no context can be loaded,
// but language codes still work through our copy of the library's table.

#include "whisper/whisper_api.h"

namespace QLWhisper {

std::shared_ptr<const WhisperApi> builtInApi() {
  static const auto table = [] {
    auto api = std::make_shared<WhisperApi>();
    api->available = false;
    api->checkFile = [](const Model&, const std::filesystem::path&) {
      return Result<void>::failure("This build has no local Whisper.");
    };
    api->silenceLog = [] {};
    api->initFromFile = [](const std::string&, const ContextOptions&) -> whisper_context* { return nullptr; };
    api->free = [](whisper_context*) {};
    api->langId = [](const std::string& code) { return knownLanguageId(code); };
    api->langMaxId = [] { return knownLanguageMaxId(); };
    api->pcmToMel = [](whisper_context*, const float*, int, int) { return -1; };
    api->langAutoDetect = [](whisper_context*, int, float*) { return -1; };
    api->full = [](whisper_context*, const DecodeOptions&, const float*, int) { return -1; };
    api->segmentCount = [](whisper_context*) { return 0; };
    api->segmentText = [](whisper_context*, int) -> const char* { return nullptr; };
    return std::shared_ptr<const WhisperApi>(std::move(api));
  }();
  return table;
}

}  // namespace QLWhisper
