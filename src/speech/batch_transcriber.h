#pragma once
// Where a batch recording's samples go when it ends: the local Whisper model
// or a cloud service. The speech session only knows this interface; the app
// binds it to QLWhisper::transcribe and QLCloudSpeech::transcribe (the
// default binds Whisper; tests install fakes).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

class BatchTranscriber {
 public:
  // Called exactly once, on any thread (also synchronously, before the
  // transcribe call returns).
  using Completion = std::function<void(Result<std::string>)>;

  virtual ~BatchTranscriber() = default;
  // samples: 16 kHz mono; languages: the recording's locale identifiers.
  virtual void whisper(std::vector<float> samples, const std::vector<std::string>& languages,
                       const std::string& modelKey, Completion completion) = 0;
  // provider: "openai" or "gemini".
  virtual void cloud(std::vector<float> samples, const std::string& provider, const std::vector<std::string>& languages,
                     Completion completion) = 0;

  // The transcriber in use; until the app installs one, every call fails with a message.
  static BatchTranscriber& shared();
  static void setShared(std::shared_ptr<BatchTranscriber> transcriber);
};
