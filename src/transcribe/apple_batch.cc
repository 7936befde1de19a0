/*
 * Transcribes a finished recording with the platform recogniser by cutting it into consecutive
 * pieces and joining their texts with spaces. transcribe() checks permission, recogniser and
 * samples in that order, then hands everything to a Run. Each startPiece() leads to one settle(),
 * which advances the offset and either queues the next piece or completes. A piece that ends in an
 * error leaves a gap in the text and does not fail the whole.
 */
#include "transcribe/apple_batch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/dispatch.h"
#include "platform/speech_recognizer.h"
#include "speech/recognizer_choice.h"

namespace AppleBatch {
namespace {

// Samples are labelled with this rate and never converted, so callers must pass 16 kHz mono.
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
    // The last piece may be shorter than kPiece.
    std::size_t end = std::min(samples.size(), offset + kPiece);
    auto request = std::make_shared<platform::RecognitionRequest>();
    request->shouldReportPartialResults = false;
    request->taskHint = platform::RecognitionRequest::TaskHint::Dictation;
    request->requiresOnDeviceRecognition = recognizer->supportsOnDeviceRecognition();
    request->addsPunctuation = true;
    platform::AudioBuffer buffer{samples.data() + offset, static_cast<std::uint32_t>(end - offset), {kRate, 1}};
    request->append(buffer);
    request->endAudio();

    // Shared with the handler, which can run before recognitionTask() returns; it also lets only
    // the first final result or error settle the piece.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    auto handler = [self = shared_from_this(), settled, end](const std::optional<platform::RecognitionResult>& result,
                                                             const std::optional<std::string>& error) {
      bool final = result && result->isFinal;
      if (!final && !error) return;
      if (settled->exchange(true)) return;
      self->settle(end, final ? std::optional<std::string>(result->formattedString) : std::nullopt);
    };
    auto started = recognizer->recognitionTask(request, handler);
    // Locked only after the call returns, since a handler run inside it takes the same mutex in
    // settle(). A piece already settled must not store its task, or it would outlive its reset.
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
      // With 2.5 pieces of audio this reports 0.4, 0.8 and 1.0; a failed piece reports nothing,
      // but its length counts in the next report.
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

}  // namespace

void transcribe(std::vector<float> samples, const std::vector<std::string>& locales, Transcriber::Progress progress,
                Transcriber::Completion completion) {
  if (!completion) completion = [](Result<std::string>) {};
  auto& recognition = platform::SpeechRecognition::shared();
  if (recognition.authorizationStatus() != platform::AuthorizationStatus::Authorized) {
    completion(Result<std::string>::failure("Speech recognition is not allowed (Settings > Speech)."));
    return;
  }
  auto recognizer = RecognizerChoice::recognizer(locales);
  if (!recognizer) {
    completion(recognizer.error());
    return;
  }
  // Tested last, so empty audio still reports a missing permission or recogniser; it also keeps
  // the progress division from having a zero divisor.
  if (samples.empty()) {
    completion(std::string());
    return;
  }
  auto run = std::make_shared<Run>();
  run->samples = std::move(samples);
  run->recognizer = std::move(recognizer).value();
  run->progress = std::move(progress);
  run->completion = std::move(completion);
  // From here the recogniser's handler and the queued block hold the Run.
  run->startPiece();
}

}  // namespace AppleBatch
