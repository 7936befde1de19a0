/*
 * Both entry points append to one list in call order and return without calling back, so the test
 * chooses when, and in which order, to invoke the stored completions.
 */
#pragma once
// Keeps every batch transcription it is given until the test answers it.

#include <string>
#include <vector>

#include "speech/batch_transcriber.h"

class FakeBatchTranscriber final : public BatchTranscriber {
 public:
  struct Call {
    std::string engine;  // "whisper", "openai" or "gemini"
    std::vector<float> samples;
    std::vector<std::string> languages;
    std::string modelKey;
    Completion completion;
  };

  void whisper(std::vector<float> samples, const std::vector<std::string>& languages, const std::string& modelKey,
               Completion completion) override {
    calls.push_back({"whisper", std::move(samples), languages, modelKey, std::move(completion)});
  }
  void cloud(std::vector<float> samples, const std::string& provider, const std::vector<std::string>& languages,
             Completion completion) override {
    // The provider name fills the engine field, and modelKey stays empty because a cloud call
    // carries none.
    calls.push_back({provider, std::move(samples), languages, {}, std::move(completion)});
  }

  std::vector<Call> calls;
};
