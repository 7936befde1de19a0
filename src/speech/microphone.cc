/*
 * Wraps the platform's audio engine for recording: open() finds a usable input format, start()
 * sets the tap and runs the engine, convert() resamples one buffer and close() shuts the engine
 * down. Engine calls after its creation run inside an exception guard, so open() and start() turn
 * both exceptions and failed results into a message for the caller.
 */
#include "speech/microphone.h"

#include <new>

#include "base/exception_guard.h"

namespace Microphone {

std::unique_ptr<platform::AudioEngine> open(platform::AudioFormat& format, std::string& message) {
  auto engine = platform::AudioInput::shared().makeEngine();
  std::optional<Result<platform::AudioFormat>> read;
  if (auto exception = ExceptionGuard::run([&] { read = engine->inputFormat(); })) {
    message = "No microphone input: " + *exception;
    return nullptr;
  }
  if (!read || !read->ok()) {
    // Where the platform reports instead of throwing (no sound server), its
    // description takes the exception text's place.
    message = "No microphone input: " + (read ? read->error().message : std::string());
    return nullptr;
  }
  format = read->value();
  // Written as a negated comparison so that a NaN rate is refused as well as zero and negative
  // ones.
  if (!(format.sampleRate > 0) || format.channelCount == 0) {
    message = "No microphone input is available right now.";
    return nullptr;
  }
  return engine;
}

std::optional<std::string> start(platform::AudioEngine& engine, const platform::AudioFormat& format,
                                 platform::AudioEngine::TapBlock tap) {
  Result<void> prepared;
  if (auto exception = ExceptionGuard::run([&] {
        // Any earlier tap goes first, so the engine holds just the new one. An exception in any of
        // these three steps skips the rest and ends in the removal below.
        engine.removeTap();
        engine.installTap(kTapFrames, format, std::move(tap));
        prepared = engine.prepare();
      })) {
    ExceptionGuard::run([&] { engine.removeTap(); });
    return "Could not listen to the microphone: " + *exception;
  }
  if (!prepared) {
    ExceptionGuard::run([&] { engine.removeTap(); });
    return "Could not listen to the microphone: " + prepared.error().message;
  }

  Result<void> started;
  auto exception = ExceptionGuard::run([&] { started = engine.start(); });
  if (exception || !started) {
    std::string reason = exception ? *exception : started.error().message;
    // The tap comes off on failure too, so the engine lets go of the block passed to it.
    ExceptionGuard::run([&] { engine.removeTap(); });
    return "Could not start the microphone: " + reason;
  }
  return std::nullopt;
}

std::vector<float> convert(platform::AudioConverter& converter, const platform::AudioBuffer& buffer, double outRate) {
  if (!buffer.data || buffer.frameLength == 0 || !(buffer.format.sampleRate > 0)) return {};
  // Room for the resampled frames plus 64 spare: 4800 frames from 48000 to 16000 Hz give 1600 + 64
  // = 1664.
  const auto capacity = static_cast<std::uint32_t>(buffer.frameLength * outRate / buffer.format.sampleRate) + 64;
  std::vector<float> converted;
  try {
    converted.resize(capacity);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::uint32_t produced = 0;
  if (converter.convert(buffer, converted.data(), capacity, produced) == platform::AudioConverter::Status::Error) {
    return {};
  }
  // Cuts the buffer to what the converter wrote; an empty result makes the capture store nothing.
  converted.resize(produced);
  return converted;
}

// An engine that never started skips the stop and only loses its tap.
void close(platform::AudioEngine& engine) {
  ExceptionGuard::run([&] {
    if (engine.isRunning()) engine.stop();
    engine.removeTap();
  });
}

}  // namespace Microphone
