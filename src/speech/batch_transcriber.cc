#include "speech/batch_transcriber.h"

#include "platform/shared_slot.h"

namespace {

// Stands in until the app binds the real transcribers, so a batch recording
// still ends with a message (and the preview text) instead of silence.
struct NoBatchTranscriber final : BatchTranscriber {
  void whisper(std::vector<float>, const std::vector<std::string>&, const std::string&, Completion done) override {
    done(Result<std::string>::failure("Local Whisper transcription is not available in this build."));
  }
  void cloud(std::vector<float>, const std::string&, const std::vector<std::string>&, Completion done) override {
    done(Result<std::string>::failure("Cloud transcription is not available in this build."));
  }
};

platform::SharedSlot<BatchTranscriber, NoBatchTranscriber> slot;

}  // namespace

BatchTranscriber& BatchTranscriber::shared() { return slot.get(); }
void BatchTranscriber::setShared(std::shared_ptr<BatchTranscriber> transcriber) { slot.set(std::move(transcriber)); }
