#include "speech/batch_transcriber.h"

#include "platform/shared_slot.h"
#include "whisper/whisper_transcriber.h"

namespace {

// Whisper runs in process; the cloud client lives above this layer, so the
// app binds it (app/batch_transcription.h). Without that binding a cloud
// recording still ends with a message (and the preview text), not silence.
struct DefaultBatchTranscriber final : BatchTranscriber {
  void whisper(std::vector<float> samples, const std::vector<std::string>& languages, const std::string& modelKey,
               Completion done) override {
    QLWhisper::transcribe(std::move(samples), languages, modelKey, std::move(done));
  }
  void cloud(std::vector<float>, const std::string&, const std::vector<std::string>&, Completion done) override {
    done(Result<std::string>::failure("No cloud transcription client is set up."));
  }
};

platform::SharedSlot<BatchTranscriber, DefaultBatchTranscriber> slot;

}  // namespace

BatchTranscriber& BatchTranscriber::shared() { return slot.get(); }
void BatchTranscriber::setShared(std::shared_ptr<BatchTranscriber> transcriber) { slot.set(std::move(transcriber)); }
