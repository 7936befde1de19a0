#pragma once
// A speech session: one recording at a time from the microphone to final
// text. A caller starts a recording, hears partial text and the level while
// the user speaks, stops it and receives the final text (or an error) once.
//
// Streaming (the on-device recogniser): up to three recognition lanes, one
// per locale, run the platform recogniser on the live audio; the best lane's
// text is the result.
// Batch (Whisper, OpenAI, Gemini): the audio is kept as 16 kHz mono
// samples and transcribed as a whole when the recording ends; one preview
// lane may run alongside, and its text stands in when the transcription
// fails or returns nothing.
//
// All state lives on the serial queue "quillet.speech". Public operations may
// be called from any thread and only post to it; callbacks and completions
// run on it (except the two outcomes of a permission prompt), so owners hop
// to their own thread. Set the on... callbacks before the first start: the
// audio thread reads onLevel. Own the engine through create(): the platform's
// callbacks hold it weakly, and work already posted keeps it alive.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "base/result.h"
#include "platform/audio_converter.h"
#include "platform/audio_input.h"
#include "platform/speech_recognizer.h"
#include "speech/engine_id.h"

class QLSpeechEngine : public std::enable_shared_from_this<QLSpeechEngine> {
 public:
  // What a recording shows when the sound server refuses the microphone.
  static constexpr const char* kPermissionMessage =
      "The sound server does not let Quillet use the microphone (Settings > Sound > Input).";

  // Why a recording did not start. Codes: "permission", "prompted", "unavailable", "audio".
  struct Failure {
    std::string code;
    std::string message;
    bool operator==(const Failure&) const = default;
  };

  struct StartResult {
    std::optional<Failure> failure;  // none: the recording runs
    std::string description;         // what runs: "en-US,de-DE", "whisper (preview en-US)"
    bool ok() const { return !failure; }
  };

  struct PermissionState {
    std::string speech;      // "granted", "denied" or "prompt"
    std::string microphone;  // the same
  };

  using StartCompletion = std::function<void(const StartResult&)>;
  // `recording`: the file keeping a batch recording until its text is
  // stored (see keepRecordings), or empty.
  using StopCompletion = std::function<void(const std::string& text, const std::optional<std::string>& error,
                                            const std::filesystem::path& recording)>;

  // One locale's recogniser on the live audio, chaining the recogniser's
  // tasks into segments. Everything but `_request` belongs to the engine's
  // queue; `_request` is shared with the audio thread under `lock`.
  class Lane {
   public:
    explicit Lane(std::shared_ptr<platform::SpeechRecognizer> recognizer);

    // committed + " " + heard, or whichever is not empty.
    std::string text() const;
    std::shared_ptr<platform::RecognitionRequest> request();
    void setRequest(std::shared_ptr<platform::RecognitionRequest> request);

    const std::shared_ptr<platform::SpeechRecognizer> recognizer;
    std::mutex lock;
    std::shared_ptr<platform::RecognitionRequest> _request;
    std::shared_ptr<platform::RecognitionTask> task;
    int segment = 0;
    std::string committed;
    std::string heard;
    double segmentStart;
    bool onDevice;
    bool triedServer = false;
    int restarts = 0;
    bool done = false;
    double confSum = 0;
    double confDur = 0;
  };

  // The 16 kHz mono samples of a batch recording, appended on the audio
  // thread and taken on the engine's queue, under `lock`.
  class Capture {
   public:
    // Capture(input:): none when no converter from `input` to `out` exists.
    static std::shared_ptr<Capture> make(const platform::AudioFormat& input);

    std::mutex lock;
    std::vector<float> samples;
    std::unique_ptr<platform::AudioConverter> converter;  // audio thread only
    const platform::AudioFormat out{16000, 1};
    const std::size_t maxSamples = 14'400'000;  // 15 minutes
  };

  static std::shared_ptr<QLSpeechEngine> create();
  ~QLSpeechEngine();
  QLSpeechEngine(const QLSpeechEngine&) = delete;
  QLSpeechEngine& operator=(const QLSpeechEngine&) = delete;

  // A non-empty `locale` replaces the configured locales for this recording.
  void start(const std::optional<std::string>& locale, StartCompletion completion);
  void stop(StopCompletion completion);
  void cancel();

  static PermissionState permissionState();
  // Asks for speech recognition, then for the microphone, then answers with
  // permissionState() on the thread of the last platform answer.
  static void requestPermissions(std::function<void(const std::string& speech, const std::string& microphone)> done);
  // The platform recogniser's locales, sorted.
  static std::vector<std::string> supportedLocaleIds();

  // At most `max` lanes, one per recogniser RecognizerChoice gives `locales`,
  // most wanted first; its failure when there is none.
  static Result<std::vector<std::shared_ptr<Lane>>> makeLanes(const std::vector<std::string>& locales, std::size_t max);
  // The lanes a recording with `engine` runs for `locales`.
  static Result<std::vector<std::shared_ptr<Lane>>> lanesFor(SpeechEngine engine,
                                                             const std::vector<std::string>& locales);
  // Asks for the recognisers the next recording will use, so that an
  // on-device model loads now rather than when the user starts speaking.
  // Reads the settings; call it off the main thread.
  static void prepareRecognizers();

  std::function<void(const std::string& text)> onPartial;
  std::function<void(float level)> onLevel;
  std::function<void(const std::string& text, const std::string& reason)> onEnded;
  std::function<void()> onTranscribing;
  // Batch recordings are kept on disk (PendingRecordings) until the caller
  // releases them once their text is stored. Set before the first start.
  bool keepRecordings = false;

 private:
  QLSpeechEngine();

  void startOnQueue(const std::optional<std::string>& locale, const StartCompletion& completion);
  void begin(SpeechEngine engine, const std::vector<std::string>& locales, bool speechAllowed,
             const StartCompletion& completion);
  void stopOnQueue(StopCompletion completion);
  void cancelOnQueue();
  void finish(bool byCaller);
  void applyBatchResult(const std::vector<StopCompletion>& taken, const Result<std::string>& result,
                        const std::string& liveText, const std::string& reason, bool byCaller,
                        const std::filesystem::path& recording);

  // Lanes.
  void startSegment(const std::shared_ptr<Lane>& lane, int generation);
  void segmentEvent(int generation, const std::shared_ptr<Lane>& lane, int segment,
                    const std::optional<std::string>& text, bool isFinal,
                    const std::optional<std::pair<double, double>>& confidence,
                    const std::optional<std::string>& error);
  std::shared_ptr<Lane> bestLane() const;
  bool everyLaneDone() const;
  void sendPartial();

  // Audio.
  std::unique_ptr<platform::AudioEngine> openInput(platform::AudioFormat& format, std::optional<Failure>& failure);
  std::optional<Failure> installTapAndStart(platform::AudioEngine& engine, const platform::AudioFormat& format,
                                            const std::vector<std::shared_ptr<Lane>>& tapLanes,
                                            const std::shared_ptr<Capture>& tapCapture, int tapGeneration);
  void stopAudio();
  void store(Capture& into, const platform::AudioBuffer& buffer, std::atomic<bool>& limitPosted, int tapGeneration);
  void meter(const platform::AudioBuffer& buffer, int tapGeneration);

  dispatch::SerialQueue q{"quillet.speech"};
  std::unique_ptr<platform::AudioEngine> audioEngine;
  std::vector<std::shared_ptr<Lane>> lanes;
  std::shared_ptr<Capture> capture;
  std::optional<SpeechEngine> batchEngine;
  std::vector<std::string> sessionLocales;
  int generation = 0;
  bool active = false;
  bool stopRequested = false;
  std::string endReason;
  std::string unclaimed;
  std::optional<std::string> unclaimedError;
  std::filesystem::path unclaimedRecording;
  bool orphanPending = false;
  std::vector<StopCompletion> orphanWaiters;
  std::vector<StopCompletion> waiters;
  double lastLevelAt = 0;
};
