#pragma once
// The platform speech recogniser: one recogniser per supported locale, fed
// live audio through a request, reporting partial results while audio
// arrives and one final result (or an error) per task.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input.h"

namespace platform {

// One recognised word (or phrase) of a final result.
struct TranscriptionSegment {
  std::string substring;
  double duration = 0;    // seconds
  double confidence = 0;  // 0…1
};

struct RecognitionResult {
  std::string formattedString;
  bool isFinal = false;
  std::vector<TranscriptionSegment> segments;  // final results only
};

// Audio for one recognition task. The owner sets the options before starting
// the task, appends buffers from the audio thread and ends the audio; the
// recogniser takes the buffers from its own thread. append never blocks for
// longer than a copy under a short lock.
class RecognitionRequest {
 public:
  enum class TaskHint { Unspecified = 0, Dictation = 1, Search = 2, Confirmation = 3 };

  struct Chunk {
    std::vector<float> samples;  // interleaved
    AudioFormat format;
  };

  bool shouldReportPartialResults = false;
  TaskHint taskHint = TaskHint::Unspecified;
  bool requiresOnDeviceRecognition = false;
  bool addsPunctuation = false;

  // Any thread. Audio appended after endAudio is ignored.
  void append(const AudioBuffer& buffer);
  void endAudio();

  // For the recogniser: everything appended since the last call, and whether
  // the audio has ended (nothing will follow what is returned).
  std::vector<Chunk> take(bool& ended);
  bool audioEnded() const;
  // Called after each append and at endAudio, outside the request's lock.
  void setOnAudio(std::function<void()> onAudio);

 private:
  mutable std::mutex mutex_;
  std::vector<Chunk> pending_;
  bool ended_ = false;
  std::function<void()> onAudio_;
};

class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  // Stops recognising; the handler is not called after cancel returns.
  virtual void cancel() = 0;
};

// Called on the recogniser's own thread: a result, an error description, or
// both. After a final result or an error the task is over.
using RecognitionHandler =
    std::function<void(const std::optional<RecognitionResult>& result, const std::optional<std::string>& error)>;

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  // The locale identifier, e.g. "en-US".
  virtual std::string locale() const = 0;
  virtual bool isAvailable() const = 0;
  virtual bool supportsOnDeviceRecognition() const = 0;
  virtual std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                           RecognitionHandler handler) = 0;
};

// The recogniser's class-level services. Any thread.
class SpeechRecognition {
 public:
  virtual ~SpeechRecognition() = default;
  // Locale identifiers in the platform's order.
  virtual std::vector<std::string> supportedLocales() = 0;
  // The recogniser for exactly this supported locale; none otherwise.
  virtual std::shared_ptr<SpeechRecognizer> recognizer(const std::string& locale) = 0;
  virtual AuthorizationStatus authorizationStatus() = 0;
  // `completion` runs once, on whatever thread the platform answers on.
  virtual void requestAuthorization(std::function<void(AuthorizationStatus)> completion) = 0;
  // The user's languages, most wanted first (such as "de-AT", "en-GB"); empty
  // when the system names none. Which recogniser serves whom is
  // RecognizerChoice's rule (speech/recognizer_choice.h).
  virtual std::vector<std::string> preferredLanguages() = 0;

  // The recogniser in use; one that supports nothing until the app installs the real one.
  static SpeechRecognition& shared();
  static void setShared(std::shared_ptr<SpeechRecognition> recognition);
};

}  // namespace platform
