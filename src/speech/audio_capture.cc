// The microphone side of the session: opening the default input, the tap on
// the audio thread (lane requests, the 16 kHz sample store, the level meter)
// and closing it again. The tap never waits for the engine's queue: it takes
// only the lanes' and the capture's short locks and posts everything else.

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "speech/microphone.h"
#include "speech/speech_engine.h"

namespace {

constexpr std::size_t kReservedSamples = 960'000;  // one minute at 16 kHz
constexpr double kLevelInterval = 0.066;

QLSpeechEngine::Failure audioFailure(std::string message) { return {"audio", std::move(message)}; }

}  // namespace

std::shared_ptr<QLSpeechEngine::Capture> QLSpeechEngine::Capture::make(const platform::AudioFormat& input) {
  auto made = std::make_shared<Capture>();
  made->converter = platform::AudioConverter::make(input, made->out);
  if (!made->converter) return nullptr;
  made->samples.reserve(kReservedSamples);
  return made;
}

std::unique_ptr<platform::AudioEngine> QLSpeechEngine::openInput(platform::AudioFormat& format,
                                                                 std::optional<Failure>& failure) {
  std::string message;
  auto engine = Microphone::open(format, message);
  if (!engine) failure = audioFailure(std::move(message));
  return engine;
}

std::optional<QLSpeechEngine::Failure> QLSpeechEngine::installTapAndStart(
    platform::AudioEngine& engine, const platform::AudioFormat& format,
    const std::vector<std::shared_ptr<Lane>>& tapLanes, const std::shared_ptr<Capture>& tapCapture, int tapGeneration) {
  auto limitPosted = std::make_shared<std::atomic<bool>>(false);  // once per recording
  auto tap = [weak = weak_from_this(), tapLanes, tapCapture, limitPosted,
              tapGeneration](const platform::AudioBuffer& buffer) {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& lane : tapLanes) {
      if (auto request = lane->request()) request->append(buffer);
    }
    if (tapCapture) self->store(*tapCapture, buffer, *limitPosted, tapGeneration);
    self->meter(buffer, tapGeneration);
  };
  if (auto message = Microphone::start(engine, format, std::move(tap))) return audioFailure(std::move(*message));
  return std::nullopt;
}

void QLSpeechEngine::stopAudio() {
  if (!audioEngine) return;
  auto engine = std::move(audioEngine);
  audioEngine = nullptr;
  Microphone::close(*engine);
}

void QLSpeechEngine::store(Capture& into, const platform::AudioBuffer& buffer, std::atomic<bool>& limitPosted,
                           int tapGeneration) {
  const std::vector<float> converted = Microphone::convert(*into.converter, buffer, into.out.sampleRate);
  if (converted.empty()) return;

  std::unique_lock lock(into.lock);
  // Checked before appending, so the store may pass the cap by less than one buffer.
  if (into.samples.size() >= into.maxSamples) {
    lock.unlock();
    if (!limitPosted.exchange(true)) {
      q.async([self = shared_from_this(), tapGeneration] {
        if (tapGeneration != self->generation || !self->active || self->stopRequested) return;
        self->endReason = "the 15-minute limit of one recording";
        self->finish(false);
      });
    }
    return;
  }
  into.samples.insert(into.samples.end(), converted.begin(), converted.end());
}

void QLSpeechEngine::meter(const platform::AudioBuffer& buffer, int tapGeneration) {
  if (!onLevel || !buffer.data || buffer.frameLength == 0) return;
  // Every fourth sample of the first channel is plenty for a level bar.
  const std::uint32_t n = buffer.frameLength;
  const std::uint32_t count = (n - 1) / 4 + 1;
  double sum = 0;
  for (std::uint32_t i = 0; i < n; i += 4) {
    const double s = buffer.sample(0, i);
    sum += s * s;
  }
  double rms = std::sqrt(sum / count);
  if (std::isnan(rms)) rms = 0;  // a broken device's garbage reads as silence
  // -50 dBFS and below read 0, 0 dBFS reads 1, linear in decibels between.
  const float level = static_cast<float>(std::clamp((20 * std::log10(std::max(rms, 0.00001)) + 50) / 50, 0.0, 1.0));
  const double t = base::Clock::shared().now();
  q.async([self = shared_from_this(), level, t, tapGeneration] {
    if (tapGeneration != self->generation || !self->active || t - self->lastLevelAt < kLevelInterval) return;
    self->lastLevelAt = t;
    if (self->onLevel) self->onLevel(level);
  });
}
