#pragma once
// The microphone: an audio engine that opens the default input in its own
// format and hands its buffers to a tap on the audio thread, plus the
// microphone permission. Samples are 32-bit floats, channels interleaved.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace platform {

// What the user allowed; desktops without a permission prompt answer Authorized.
enum class AuthorizationStatus { NotDetermined, Denied, Restricted, Authorized };

// 32-bit float samples, channels interleaved.
struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  bool operator==(const AudioFormat&) const = default;
};

// A view of one buffer of audio; valid only during the call that receives it.
struct AudioBuffer {
  const float* data = nullptr;  // frameLength × channelCount samples; null: no float data
  std::uint32_t frameLength = 0;
  AudioFormat format;

  float sample(std::uint32_t channel, std::uint32_t frame) const {
    return data[std::size_t{frame} * format.channelCount + channel];
  }
};

// One use of the microphone: made per recording, driven from one queue.
// Failures come back as values carrying the platform's description; a call
// may still throw on a broken device, so callers wrap them in ExceptionGuard.
class AudioEngine {
 public:
  using TapBlock = std::function<void(const AudioBuffer&)>;

  virtual ~AudioEngine() = default;
  // The default input's own format; a zero rate or channel count when the
  // sound server runs but offers no input.
  virtual Result<AudioFormat> inputFormat() = 0;
  // `block` runs on the audio thread with buffers of about `bufferSize`
  // frames in `format`. It must not wait for anything slow.
  virtual void installTap(std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) = 0;
  // After this returns the block is not running and is not called again.
  virtual void removeTap() = 0;
  virtual Result<void> prepare() = 0;
  virtual Result<void> start() = 0;
  virtual bool isRunning() = 0;
  virtual void stop() = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
  virtual AuthorizationStatus authorizationStatus() = 0;
  // Asks the user where the desktop has a prompt; `completion` runs once,
  // on whatever thread the platform answers on.
  virtual void requestAccess(std::function<void(bool granted)> completion) = 0;

  // The input in use; one without any microphone until the app installs the real one.
  static AudioInput& shared();
  static void setShared(std::shared_ptr<AudioInput> input);
};

}  // namespace platform
