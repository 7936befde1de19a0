#pragma once
// A scripted stand-in for whisper.cpp: contexts are tokens, every call is
// logged in order, and the test says which loads and passes fail and what
// the recogniser "heard".

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "whisper/whisper_api.h"

class FakeWhisperApi {
 public:
  struct Init {
    std::string path;
    bool useGpu;
    std::optional<bool> flashAttn;
  };
  struct Pass {
    bool onGpu;
    QLWhisper::DecodeOptions options;
    int samples;
  };

  // Scripts.
  bool gpuLoads = true;
  bool cpuLoads = true;
  std::deque<int> passCodes;  // answers of the next passes; 0 once empty
  std::vector<std::optional<std::string>> segments{std::string(" Hello"), std::string(" world.")};
  std::optional<std::string> fileProblem;  // what the model file check answers; none: the file is fine
  int melCode = 0;
  int detectCode = 0;
  std::map<std::string, float> probabilities;  // by language code

  // Records.
  std::vector<std::string> log;  // "init gpu", "init cpu", "free", "mel", "detect", "full", "silence"
  std::vector<Init> inits;
  std::vector<Pass> passes;
  std::vector<int> melSamples;
  int live() const { return static_cast<int>(contexts_.size()); }

  std::shared_ptr<const QLWhisper::WhisperApi> table(bool available = true) {
    auto api = std::make_shared<QLWhisper::WhisperApi>();
    api->available = available;
    api->checkFile = [this](const QLWhisper::Model&, const std::filesystem::path&) -> Result<void> {
      if (fileProblem) return Result<void>::failure(*fileProblem);
      return {};
    };
    api->silenceLog = [this] { log.push_back("silence"); };
    api->initFromFile = [this](const std::string& path, const QLWhisper::ContextOptions& o) -> whisper_context* {
      log.push_back(o.useGpu ? "init gpu" : "init cpu");
      inits.push_back({path, o.useGpu, o.flashAttn});
      if (!(o.useGpu ? gpuLoads : cpuLoads)) return nullptr;
      auto* ctx = reinterpret_cast<whisper_context*>(next_++);
      contexts_[ctx] = o.useGpu;
      return ctx;
    };
    api->free = [this](whisper_context* ctx) {
      log.push_back("free");
      contexts_.erase(ctx);
    };
    api->langId = [](const std::string& code) { return QLWhisper::knownLanguageId(code); };
    api->langMaxId = [] { return QLWhisper::knownLanguageMaxId(); };
    api->pcmToMel = [this](whisper_context*, const float*, int count, int) {
      log.push_back("mel");
      melSamples.push_back(count);
      return melCode;
    };
    api->langAutoDetect = [this](whisper_context*, int, float* probs) {
      log.push_back("detect");
      for (const auto& [code, p] : probabilities) probs[QLWhisper::knownLanguageId(code)] = p;
      return detectCode;
    };
    api->full = [this](whisper_context* ctx, const QLWhisper::DecodeOptions& o, const float*, int count) {
      log.push_back("full");
      passes.push_back({contexts_.at(ctx), o, count});
      int code = passCodes.empty() ? 0 : passCodes.front();
      if (!passCodes.empty()) passCodes.pop_front();
      return code;
    };
    api->segmentCount = [this](whisper_context*) { return static_cast<int>(segments.size()); };
    api->segmentText = [this](whisper_context*, int i) -> const char* {
      const auto& s = segments.at(static_cast<std::size_t>(i));
      return s ? s->c_str() : nullptr;
    };
    return api;
  }

 private:
  std::uintptr_t next_ = 0x1000;
  std::map<whisper_context*, bool> contexts_;  // live contexts, and whether on the GPU
};
