// The audio and speech ports' shared pieces: the recognition request every
// recogniser reads from, and fallbacks used until the app installs the real
// services (no microphone, no recogniser, no converter).

#include <utility>

#include "platform/audio_converter.h"
#include "platform/audio_input.h"
#include "platform/shared_slot.h"
#include "platform/speech_recognizer.h"

namespace platform {

// Queues a copy of the samples, so the caller may reuse its buffer once this returns. A null or
// empty buffer is dropped without calling the handler, as is one that arrives after endAudio().
void RecognitionRequest::append(const AudioBuffer& buffer) {
  if (!buffer.data || buffer.frameLength == 0 || buffer.format.channelCount == 0) return;
  // The length counts floats of all channels: 1024 frames of 2 channels copy 2048 values. The
  // product is taken in size_t, and the copy is made before the lock so that the lock is held only
  // briefly.
  Chunk chunk{
      std::vector<float>(buffer.data, buffer.data + std::size_t{buffer.frameLength} * buffer.format.channelCount),
      buffer.format};
  std::function<void()> onAudio;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    pending_.push_back(std::move(chunk));
    // The handler is copied under the lock but called after its release, because it may call
    // take() on this request, which locks the same mutex.
    onAudio = onAudio_;
  }
  if (onAudio) onAudio();
}

// Only the first call marks the end and notifies. Chunks still queued stay there for take().
void RecognitionRequest::endAudio() {
  std::function<void()> onAudio;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    onAudio = onAudio_;
  }
  if (onAudio) onAudio();
}

// Hands over the queued chunks and the end flag under one lock. When `ended` is true no chunk can
// follow, since append() refuses them from then on.
std::vector<RecognitionRequest::Chunk> RecognitionRequest::take(bool& ended) {
  std::lock_guard lock(mutex_);
  ended = ended_;
  return std::exchange(pending_, {});
}

bool RecognitionRequest::audioEnded() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

// Chunks queued before this call don't trigger the new handler; it first runs at the next append()
// or endAudio().
void RecognitionRequest::setOnAudio(std::function<void()> onAudio) {
  std::lock_guard lock(mutex_);
  onAudio_ = std::move(onAudio);
}

namespace {

struct NoAudioEngine final : AudioEngine {
  Result<AudioFormat> inputFormat() override { return Result<AudioFormat>::failure("no sound server in this build"); }
  void installTap(std::uint32_t, const AudioFormat&, TapBlock) override {}
  void removeTap() override {}
  Result<void> prepare() override { return {}; }
  Result<void> start() override { return Result<void>::failure("no sound server in this build"); }
  bool isRunning() override { return false; }
  void stop() override {}
};

// Access counts as granted here, so the failure surfaces in the engine's inputFormat() or start(),
// with a message, rather than as a refused permission.
struct NoAudioInput final : AudioInput {
  std::unique_ptr<AudioEngine> makeEngine() override { return std::make_unique<NoAudioEngine>(); }
  AuthorizationStatus authorizationStatus() override { return AuthorizationStatus::Authorized; }
  void requestAccess(std::function<void(bool)> completion) override { completion(true); }
};

// Callers must expect a null recogniser even though authorization succeeds. The completion runs
// inside the request call.
struct NoSpeechRecognition final : SpeechRecognition {
  std::vector<std::string> supportedLocales() override { return {}; }
  std::shared_ptr<SpeechRecognizer> recognizer(const std::string&) override { return nullptr; }
  AuthorizationStatus authorizationStatus() override { return AuthorizationStatus::Authorized; }
  void requestAuthorization(std::function<void(AuthorizationStatus)> completion) override {
    completion(AuthorizationStatus::Authorized);
  }
  std::vector<std::string> preferredLanguages() override { return {}; }
};

SharedSlot<AudioInput, NoAudioInput> audioInput;
SharedSlot<SpeechRecognition, NoSpeechRecognition> speechRecognition;

std::mutex factoryMutex;
AudioConverter::Factory converterFactory;

}  // namespace

AudioInput& AudioInput::shared() { return audioInput.get(); }
void AudioInput::setShared(std::shared_ptr<AudioInput> s) { audioInput.set(std::move(s)); }
SpeechRecognition& SpeechRecognition::shared() { return speechRecognition.get(); }
void SpeechRecognition::setShared(std::shared_ptr<SpeechRecognition> s) { speechRecognition.set(std::move(s)); }

// The factory is copied out so that it runs without the lock. Null means no converter, which
// Capture::make passes on as a null capture.
std::unique_ptr<AudioConverter> AudioConverter::make(const AudioFormat& from, const AudioFormat& to) {
  Factory factory;
  {
    std::lock_guard lock(factoryMutex);
    factory = converterFactory;
  }
  return factory ? factory(from, to) : nullptr;
}

void AudioConverter::setFactory(Factory factory) {
  std::lock_guard lock(factoryMutex);
  converterFactory = std::move(factory);
}

}  // namespace platform
