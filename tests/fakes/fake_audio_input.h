#pragma once
// A microphone the test plays into: engines made from it share one device
// whose tap the test calls (as the audio thread would), and which can be set
// to fail at any step. A converter stand-in that picks every n-th frame of
// channel 0, keeping its phase across buffers like a streaming resampler.

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "platform/audio_converter.h"
#include "platform/audio_input.h"

class FakeAudioInput final : public platform::AudioInput {
 public:
  using TapBlock = platform::AudioEngine::TapBlock;

  struct Device {
    platform::AudioFormat format{48000, 1};
    std::string formatError;   // inputFormat() reports this
    std::string throwIn;       // "inputFormat", "installTap" or "start" throws
    std::string prepareError;  // prepare() reports this
    std::string startError;    // start() reports this
    TapBlock tap;
    bool running = false;
    int tapsInstalled = 0;
    int enginesAlive = 0;
  };

  std::unique_ptr<platform::AudioEngine> makeEngine() override { return std::make_unique<Engine>(device); }
  platform::AuthorizationStatus authorizationStatus() override { return status; }
  // Answers later on another queue, as a permission dialog does.
  void requestAccess(std::function<void(bool)> completion) override {
    ++prompts;
    dispatch::global().async([this, completion = std::move(completion)] {
      status = statusAfterPrompt;
      completion(status == platform::AuthorizationStatus::Authorized);
    });
  }

  // Plays `frames` frames of `value` on every channel (or the given
  // interleaved samples) through the tap; false when no tap listens.
  bool play(std::uint32_t frames, float value = 0.1f) {
    std::vector<float> samples(std::size_t{frames} * device->format.channelCount, value);
    return play(samples);
  }
  bool play(const std::vector<float>& interleaved) {
    if (!device->tap || !device->running) return false;
    platform::AudioBuffer buffer{interleaved.data(),
                                 static_cast<std::uint32_t>(interleaved.size() / device->format.channelCount),
                                 device->format};
    device->tap(buffer);
    return true;
  }

  std::shared_ptr<Device> device = std::make_shared<Device>();
  platform::AuthorizationStatus status = platform::AuthorizationStatus::Authorized;
  platform::AuthorizationStatus statusAfterPrompt = platform::AuthorizationStatus::Authorized;
  int prompts = 0;

 private:
  class Engine final : public platform::AudioEngine {
   public:
    explicit Engine(std::shared_ptr<Device> device) : device_(std::move(device)) { ++device_->enginesAlive; }
    ~Engine() override {
      --device_->enginesAlive;
      if (mine_) {
        device_->tap = nullptr;
        device_->running = false;
      }
    }
    Result<platform::AudioFormat> inputFormat() override {
      if (device_->throwIn == "inputFormat") throw std::runtime_error("device lost");
      if (!device_->formatError.empty()) return QLTranscribeError{device_->formatError};
      return device_->format;
    }
    void installTap(std::uint32_t, const platform::AudioFormat&, TapBlock block) override {
      if (device_->throwIn == "installTap") throw std::runtime_error("tap refused");
      device_->tap = std::move(block);
      ++device_->tapsInstalled;
      mine_ = true;
    }
    void removeTap() override {
      if (mine_) device_->tap = nullptr;
    }
    Result<void> prepare() override {
      if (!device_->prepareError.empty()) return QLTranscribeError{device_->prepareError};
      return {};
    }
    Result<void> start() override {
      if (device_->throwIn == "start") throw std::runtime_error("device busy");
      if (!device_->startError.empty()) return QLTranscribeError{device_->startError};
      device_->running = true;
      return {};
    }
    bool isRunning() override { return mine_ && device_->running; }
    void stop() override { device_->running = false; }

   private:
    std::shared_ptr<Device> device_;
    bool mine_ = false;
  };
};

class FakeAudioConverter final : public platform::AudioConverter {
 public:
  FakeAudioConverter(double from, double to) : step_(from / to) {}
  Status convert(const platform::AudioBuffer& input, float* output, std::uint32_t capacity,
                 std::uint32_t& produced) override {
    produced = 0;
    while (phase_ < input.frameLength && produced < capacity) {
      output[produced++] = input.sample(0, static_cast<std::uint32_t>(phase_));
      phase_ += step_;
    }
    phase_ -= input.frameLength;
    return Status::HaveData;
  }

  // Installs it as the converter factory; formats at `refusedRate` get none.
  static void install(double refusedRate = -1) {
    platform::AudioConverter::setFactory(
        [refusedRate](const platform::AudioFormat& from,
                      const platform::AudioFormat& to) -> std::unique_ptr<platform::AudioConverter> {
          if (from.sampleRate == refusedRate) return nullptr;
          return std::make_unique<FakeAudioConverter>(from.sampleRate, to.sampleRate);
        });
  }

 private:
  double step_;
  double phase_ = 0;
};
