#include "transcribe/builtin_batch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/dispatch.h"
#include "platform/speech_recognizer.h"
#include "speech/recognizer_choice.h"

namespace BuiltinBatch {
namespace {

constexpr double kRate = 16'000;

// One transcription's state. Pieces run one at a time, so only the task
// handle is touched from two threads (the recogniser's and ours).
struct Run : std::enable_shared_from_this<Run> {
  std::vector<float> samples;
  std::shared_ptr<platform::SpeechRecognizer> recognizer;
  Transcriber::Progress progress;
  Transcriber::Completion completion;
  std::size_t offset = 0;
  std::vector<std::string> texts;
  std::mutex taskMutex;
  std::shared_ptr<platform::RecognitionTask> task;  // kept until its piece is settled

  void startPiece() {
    std::size_t end = std::min(samples.size(), offset + kPiece);
    auto request = std::make_shared<platform::RecognitionRequest>();
    request->shouldReportPartialResults = false;
    request->taskHint = platform::RecognitionRequest::TaskHint::Dictation;
    request->requiresOnDeviceRecognition = recognizer->supportsOnDeviceRecognition();
    request->addsPunctuation = true;
    platform::AudioBuffer buffer{samples.data() + offset, static_cast<std::uint32_t>(end - offset), {kRate, 1}};
    request->append(buffer);
    request->endAudio();

    auto settled = std::make_shared<std::atomic<bool>>(false);
    auto handler = [self = shared_from_this(), settled, end](const std::optional<platform::RecognitionResult>& result,
                                                             const std::optional<std::string>& error) {
      bool final = result && result->isFinal;
      if (!final && !error) return;
      if (settled->exchange(true)) return;
      self->settle(end, final ? std::optional<std::string>(result->formattedString) : std::nullopt);
    };
    auto started = recognizer->recognitionTask(request, handler);
    std::lock_guard lock(taskMutex);
    if (!settled->load()) task = std::move(started);
  }

  // `text`: the piece's final text; none when the recogniser ended it with an error.
  void settle(std::size_t end, const std::optional<std::string>& text) {
    {
      std::lock_guard lock(taskMutex);
      task.reset();
    }
    offset = end;
    if (text) {
      if (!text->empty()) texts.push_back(*text);
      if (progress) progress(static_cast<double>(offset) / static_cast<double>(samples.size()));
    }
    if (offset < samples.size()) {
      // Not from inside the recogniser's own callback: the next request starts on our side.
      dispatch::global(dispatch::Qos::UserInitiated).async([self = shared_from_this()] { self->startPiece(); });
      return;
    }
    std::string joined;
    for (const auto& piece : texts) joined += (joined.empty() ? "" : " ") + piece;
    completion(joined);
  }
};

// One streamed transcription. `mutex` guards everything below it: appends
// come from the caller's thread, piece results from the recogniser's.
struct Streamed final : Transcriber::Stream, std::enable_shared_from_this<Streamed> {
  std::shared_ptr<platform::SpeechRecognizer> recognizer;  // none: `failure` says why
  std::optional<QLTranscribeError> failure;
  Transcriber::Completion completion;

  std::mutex mutex;
  std::shared_ptr<platform::RecognitionRequest> request;  // the piece taking audio
  std::size_t inPiece = 0;                                // samples given to it
  std::shared_ptr<platform::RecognitionTask> task;        // the piece being recognised
  bool awaitingText = false;                              // its audio has ended
  std::vector<float> waiting;                             // audio for the pieces after it
  std::vector<std::string> texts;
  bool ended = false;
  bool over = false;  // completed or cancelled

  void append(const float* samples, std::size_t count) override {
    std::lock_guard lock(mutex);
    if (ended || over || failure) return;
    if (awaitingText) {
      waiting.insert(waiting.end(), samples, samples + count);
    } else {
      feed(samples, count);
    }
  }

  void end() override {
    std::optional<Result<std::string>> outcome;
    {
      std::lock_guard lock(mutex);
      if (ended || over) return;
      ended = true;
      if (awaitingText) return;  // the pending piece's text finishes the stream
      outcome = endAudio();
    }
    if (outcome) completion(std::move(*outcome));
  }

  void cancel() override {
    std::shared_ptr<platform::RecognitionTask> running;
    {
      std::lock_guard lock(mutex);
      over = true;
      running = std::move(task);
      request.reset();
      waiting = {};
    }
    // Outside the lock: the recogniser may be delivering to us right now.
    if (running) running->cancel();
  }

  // Gives samples to the open piece (opening one if needed); a full piece's
  // audio ends, and the rest waits for its text. Under `mutex`.
  void feed(const float* samples, std::size_t count) {
    if (count == 0) return;
    if (!request) startPiece();
    const std::size_t n = std::min(count, kPiece - inPiece);
    request->append(platform::AudioBuffer{samples, static_cast<std::uint32_t>(n), {kRate, 1}});
    inPiece += n;
    if (inPiece < kPiece) return;
    endPiece();
    waiting.insert(waiting.end(), samples + n, samples + count);
  }

  void startPiece() {
    request = std::make_shared<platform::RecognitionRequest>();
    request->shouldReportPartialResults = false;
    request->taskHint = platform::RecognitionRequest::TaskHint::Dictation;
    request->requiresOnDeviceRecognition = recognizer->supportsOnDeviceRecognition();
    request->addsPunctuation = true;
    inPiece = 0;
    auto settledFlag = std::make_shared<std::atomic<bool>>(false);
    // The handler keeps the stream alive until its piece is settled or cancelled.
    auto handler = [self = shared_from_this(), settledFlag](const std::optional<platform::RecognitionResult>& result,
                                                            const std::optional<std::string>& error) {
      bool final = result && result->isFinal;
      if (!final && !error) return;
      if (settledFlag->exchange(true)) return;
      self->settled(final ? std::optional<std::string>(result->formattedString) : std::nullopt);
    };
    auto started = recognizer->recognitionTask(request, handler);
    if (!settledFlag->load()) task = std::move(started);
  }

  // A piece's text (none: the recogniser ended it with an error, a gap).
  void settled(const std::optional<std::string>& text) {
    std::optional<Result<std::string>> outcome;
    {
      std::lock_guard lock(mutex);
      if (over) return;
      task.reset();
      awaitingText = false;
      if (text && !text->empty()) texts.push_back(*text);
      if (!waiting.empty()) {
        // The next piece starts on our side, not inside the recogniser's callback.
        dispatch::global(dispatch::Qos::UserInitiated).async([self = shared_from_this()] { self->resume(); });
        return;
      }
      if (!ended) return;
      outcome = finished();
    }
    completion(std::move(*outcome));
  }

  // Feeds the audio that waited for the previous piece.
  void resume() {
    std::optional<Result<std::string>> outcome;
    {
      std::lock_guard lock(mutex);
      if (over || awaitingText) return;
      auto pending = std::exchange(waiting, {});
      feed(pending.data(), pending.size());
      if (!ended || awaitingText) return;
      outcome = endAudio();
    }
    if (outcome) completion(std::move(*outcome));
  }

  // The open piece takes no more audio; its text is awaited. Under `mutex`.
  void endPiece() {
    request->endAudio();
    request.reset();
    awaitingText = true;
  }

  // At the end of the audio: the open piece ends, or with none open the
  // stream is over and this is its outcome. Under `mutex`.
  std::optional<Result<std::string>> endAudio() {
    if (!request) return finished();
    endPiece();
    return std::nullopt;
  }

  // The stream's outcome; it is over. Under `mutex`.
  Result<std::string> finished() {
    over = true;
    if (failure) return *failure;
    std::string joined;
    for (const auto& piece : texts) joined += (joined.empty() ? "" : " ") + piece;
    return joined;
  }
};

// The recogniser for `locales`, or why there is none.
Result<std::shared_ptr<platform::SpeechRecognizer>> recognizerFor(const std::vector<std::string>& locales) {
  using Found = Result<std::shared_ptr<platform::SpeechRecognizer>>;
  if (platform::SpeechRecognition::shared().authorizationStatus() != platform::AuthorizationStatus::Authorized) {
    return Found::failure("Speech recognition is not allowed (Settings > Speech).");
  }
  return RecognizerChoice::recognizer(locales);
}

}  // namespace

void transcribe(std::vector<float> samples, const std::vector<std::string>& locales, Transcriber::Progress progress,
                Transcriber::Completion completion) {
  if (!completion) completion = [](Result<std::string>) {};
  auto recognizer = recognizerFor(locales);
  if (!recognizer) {
    completion(recognizer.error());
    return;
  }
  if (samples.empty()) {
    completion(std::string());
    return;
  }
  auto run = std::make_shared<Run>();
  run->samples = std::move(samples);
  run->recognizer = std::move(recognizer.value());
  run->progress = std::move(progress);
  run->completion = std::move(completion);
  run->startPiece();
}

std::shared_ptr<Transcriber::Stream> stream(const std::vector<std::string>& locales,
                                            Transcriber::Completion completion) {
  auto made = std::make_shared<Streamed>();
  made->completion = completion ? std::move(completion) : [](Result<std::string>) {};
  auto recognizer = recognizerFor(locales);
  if (recognizer) {
    made->recognizer = std::move(recognizer.value());
  } else {
    made->failure = recognizer.error();  // told at the end, as transcribe() would tell it
  }
  return made;
}

}  // namespace BuiltinBatch
