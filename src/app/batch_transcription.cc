/*
 * Passes each batch request straight on to local Whisper or to the cloud client, moving the
 * samples and the completion along. The adapter keeps no state, so a result or a failure reaches
 * the caller through that completion.
 */
#include "app/batch_transcription.h"

#include "cloud/cloud_speech.h"
#include "whisper/whisper_transcriber.h"

namespace {

struct AppBatchTranscriber final : BatchTranscriber {
  void whisper(std::vector<float> samples, const std::vector<std::string>& languages, const std::string& modelKey,
               Completion done) override {
    QLWhisper::transcribe(std::move(samples), languages, modelKey, std::move(done));
  }
  void cloud(std::vector<float> samples, const std::string& provider, const std::vector<std::string>& languages,
             Completion done) override {
    QLCloudSpeech::transcribe(std::move(samples), provider, languages, std::move(done));
  }
};

}  // namespace

std::shared_ptr<BatchTranscriber> makeAppBatchTranscriber() { return std::make_shared<AppBatchTranscriber>(); }
