#pragma once
// Live mode's listener: its own microphone stream converted to 16 kHz mono,
// cut into stretches of speech by a peak detector on 50 ms frames (a stretch
// ends after 1.2 s of quiet or at 300 s), and the stretches transcribed one at
// a time with the engine setting read anew for each. With an engine that
// recognises audio as it comes (the on-device recogniser), a stretch is fed to
// it from the moment it opens, lead-in included, so its text is ready at the
// cut; other engines get the whole stretch once it is cut. Either way the
// texts are reported in the order the stretches were cut.
//
// Threads: `start`/`stop` and every callback on the main thread; the audio
// thread only converts and copies; the detector and the pending stretches live
// on the serial queue "quillet.continuous".

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "platform/audio_converter.h"
#include "platform/audio_input.h"
#include "transcribe/transcriber.h"

class Continuous : public std::enable_shared_from_this<Continuous> {
 public:
  // How a stretch is transcribed; the app's is Transcriber::transcribe.
  using Transcribe =
      std::function<void(std::vector<float> samples, SpeechEngine engine, Transcriber::Completion completion)>;
  // How a stretch is fed as it is spoken; the app's is Transcriber::stream
  // (none for engines that take whole stretches).
  using OpenStream =
      std::function<std::shared_ptr<Transcriber::Stream>(SpeechEngine engine, Transcriber::Completion completion)>;

  static constexpr std::size_t frameSize = 800;             // 50 ms
  static constexpr float threshold = 0.01f;                 // peak of a loud frame
  static constexpr int speechToConfirm = 3;                 // loud frames that open a stretch
  static constexpr int silenceToCut = 24;                   // quiet frames that close it
  static constexpr std::size_t leadInCap = 32'000;          // 2 s before a stretch opens...
  static constexpr std::size_t leadInKept = 8'000;          // ...cut back to its last 0.5 s
  static constexpr std::size_t smallestCut = 500;           // queued at silence from this size
  static constexpr std::size_t smallestAtStop = 8'000;      // queued at stop only above this
  static constexpr std::size_t longestStretch = 4'800'000;  // 300 s

  static std::shared_ptr<Continuous> make(Transcribe transcribe = nullptr, OpenStream openStream = nullptr);

  // Starts listening; a message when the microphone cannot be used. Main thread.
  std::optional<std::string> start();
  // Stops listening; the open stretch is still transcribed when it holds more
  // than 0.5 s, then onStopped. Main thread.
  void stop();
  bool isActive() const { return active_; }

  std::function<void(float)> onLevel;  // 0…1, once per frame
  std::function<void(const std::string&)> onChunkText;
  std::function<void(bool)> onBusy;
  std::function<void(const std::string&)> onError;
  std::function<void()> onStopped;

 private:
  // A cut stretch waiting for its turn: its samples, or the text of its
  // stream, which may come before its turn does.
  struct Streamed {
    std::optional<Result<std::string>> result;
    Transcriber::Completion report;  // set when its turn came before its text
  };
  struct Stretch {
    std::vector<float> samples;
    std::shared_ptr<Streamed> streamed;
  };

  Continuous() = default;
  void feed(const platform::AudioBuffer& buffer);  // audio thread
  void vad(const std::vector<float>& samples);     // q
  void openStretch();                              // q
  void queueChunk();                               // q
  void dropStream();                               // q
  void pump();                                     // q

  Transcribe transcribe_;
  OpenStream openStream_;
  std::atomic<bool> active_ = false;
  std::unique_ptr<platform::AudioEngine> engine_;
  // Replaced only by start, before the tap exists; used by the tap afterwards.
  std::unique_ptr<platform::AudioConverter> converter_;
  const platform::AudioFormat outFormat_{16000, 1};
  dispatch::SerialQueue q_{"quillet.continuous"};

  // On q_.
  std::vector<float> frame_;
  std::vector<float> chunk_;
  int speechFrames_ = 0;
  int silentFrames_ = 0;
  bool speaking_ = false;
  std::shared_ptr<Transcriber::Stream> stream_;  // the open stretch's, when its engine streams
  std::shared_ptr<Streamed> streamed_;
  std::deque<Stretch> pending_;
  bool transcribing_ = false;
};
