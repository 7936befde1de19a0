// Recognition lanes: one per recogniser the user's languages get
// (RecognizerChoice), how a lane chains the recogniser's tasks into segments
// (restarts, the quick-failure rule, the one fallback from on-device to
// server recognition), and which lane's text a recording delivers.

#include <algorithm>

#include "base/clock.h"
#include "speech/recognizer_choice.h"
#include "speech/speech_engine.h"

namespace {

double now() { return base::Clock::shared().now(); }

// A segment that fails this soon after it started, before any text, is a "quick" failure.
constexpr double kQuickFailureSeconds = 1.5;
constexpr int kMaxRestarts = 60;

}  // namespace

QLSpeechEngine::Lane::Lane(std::shared_ptr<platform::SpeechRecognizer> r)
    : recognizer(std::move(r)), segmentStart(now()), onDevice(recognizer->supportsOnDeviceRecognition()) {}

std::string QLSpeechEngine::Lane::text() const {
  if (!committed.empty() && !heard.empty()) return committed + " " + heard;
  return committed.empty() ? heard : committed;
}

std::shared_ptr<platform::RecognitionRequest> QLSpeechEngine::Lane::request() {
  std::lock_guard guard(lock);
  return _request;
}

void QLSpeechEngine::Lane::setRequest(std::shared_ptr<platform::RecognitionRequest> request) {
  std::shared_ptr<platform::RecognitionRequest> old;
  {
    std::lock_guard guard(lock);
    old = std::exchange(_request, std::move(request));
  }
  // The old request is released outside the lock, so the audio thread never
  // waits for its buffers to be freed.
}

Result<std::vector<std::shared_ptr<QLSpeechEngine::Lane>>> QLSpeechEngine::makeLanes(
    const std::vector<std::string>& locales, std::size_t max) {
  auto recognizers = RecognizerChoice::recognizers(locales, max);
  if (!recognizers) return recognizers.error();
  std::vector<std::shared_ptr<Lane>> made;
  for (auto& recognizer : recognizers.value()) made.push_back(std::make_shared<Lane>(std::move(recognizer)));
  return made;
}

void QLSpeechEngine::startSegment(const std::shared_ptr<Lane>& lane, int forGeneration) {
  auto request = std::make_shared<platform::RecognitionRequest>();
  request->shouldReportPartialResults = true;
  request->taskHint = platform::RecognitionRequest::TaskHint::Dictation;
  request->requiresOnDeviceRecognition = lane->onDevice;
  request->addsPunctuation = true;

  const int segment = ++lane->segment;
  lane->setRequest(request);
  lane->heard.clear();
  lane->segmentStart = now();

  std::weak_ptr<QLSpeechEngine> weakEngine = weak_from_this();
  std::weak_ptr<Lane> weakLane = lane;
  lane->task = lane->recognizer->recognitionTask(
      request, [weakEngine, weakLane, forGeneration, segment](const std::optional<platform::RecognitionResult>& result,
                                                              const std::optional<std::string>& error) {
        auto engine = weakEngine.lock();
        auto target = weakLane.lock();
        if (!engine || !target) return;
        std::optional<std::string> text;
        bool isFinal = false;
        std::optional<std::pair<double, double>> confidence;
        if (result) {
          text = result->formattedString;
          isFinal = result->isFinal;
          if (isFinal && !result->segments.empty()) {
            double sum = 0;
            double duration = 0;
            for (const auto& s : result->segments) {
              double d = std::max(s.duration, 0.05);  // a zero-length word still counts a little
              sum += s.confidence * d;
              duration += d;
            }
            confidence = std::make_pair(sum, duration);
          }
        }
        engine->q.async([engine, target, forGeneration, segment, text, isFinal, confidence, error] {
          engine->segmentEvent(forGeneration, target, segment, text, isFinal, confidence, error);
        });
      });
}

void QLSpeechEngine::segmentEvent(int forGeneration, const std::shared_ptr<Lane>& lane, int segment,
                                  const std::optional<std::string>& text, bool isFinal,
                                  const std::optional<std::pair<double, double>>& confidence,
                                  const std::optional<std::string>& error) {
  if (forGeneration != generation || !active || segment != lane->segment || lane->done) return;

  if (text && !text->empty()) {
    lane->heard = *text;
    sendPartial();
  }
  if (confidence) {
    lane->confSum += confidence->first;
    lane->confDur += confidence->second;
  }
  if (!error && !isFinal) return;  // a partial result

  if (stopRequested) {
    lane->done = true;
    if (everyLaneDone()) finish(true);
    return;
  }

  bool quick = false;
  if (error && lane->heard.empty() && now() - lane->segmentStart < kQuickFailureSeconds) {
    if (lanes.size() >= 2 && lane != lanes.front() && lane->restarts == 0 && lane->committed.empty()) {
      // A secondary language that fails at once is dropped quietly.
      lane->done = true;
      lane->setRequest(nullptr);
      // Should that leave no lane running, the recording would otherwise sit
      // silent until the user stops it: end it as when the last lane ends.
      if (!capture && everyLaneDone()) {
        endReason = *error;
        finish(false);
      }
      return;
    }
    if (lane->onDevice && !lane->triedServer) {
      // Fall back to the server once; this is not a restart.
      lane->triedServer = true;
      lane->onDevice = false;
      if (lane->task) lane->task->cancel();
      startSegment(lane, generation);
      return;
    }
    quick = true;
  }

  if (!((quick && lane->restarts > 0) || lane->restarts >= kMaxRestarts)) {
    lane->committed = lane->text();
    lane->restarts += 1;
    startSegment(lane, generation);
    return;
  }

  lane->done = true;
  lane->setRequest(nullptr);
  if (!capture && everyLaneDone()) {
    endReason = error ? *error : "the recognizer stopped";
    finish(false);
    return;
  }
  sendPartial();
}

void QLSpeechEngine::sendPartial() {
  auto best = bestLane();
  if (!best) return;
  std::string text = best->text();
  if (!text.empty() && onPartial) onPartial(text);
}

std::shared_ptr<QLSpeechEngine::Lane> QLSpeechEngine::bestLane() const {
  std::vector<std::shared_ptr<Lane>> candidates;
  for (const auto& lane : lanes) {
    if (!lane->text().empty()) candidates.push_back(lane);
  }
  if (candidates.empty()) return nullptr;
  // A lane with text but no final segment yet cannot be weighed: take the first.
  for (const auto& c : candidates) {
    if (c->confDur == 0) return candidates.front();
  }
  auto best = candidates.front();
  for (const auto& c : candidates) {
    if (c->confSum / c->confDur > best->confSum / best->confDur) best = c;  // ties keep the earlier lane
  }
  return best;
}

bool QLSpeechEngine::everyLaneDone() const {
  return std::all_of(lanes.begin(), lanes.end(), [](const auto& lane) { return lane->done; });
}
