/*
 * Turns microphone sound into a series of texts. The tap hands buffers to feed, which converts
 * them and posts them to q_; there vad measures frames, opens a stretch with openStretch and
 * closes it with queueChunk, and pump takes the queued stretches one by one. A finished text goes
 * to the main thread, and q_ is told to pump again. The sample buffers, counters, stream and
 * queued stretches are touched on q_ alone, so no lock guards them; active_ is atomic because it
 * is read there but set on the main thread.
 */
#include "transcribe/continuous.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/main_thread.h"
#include "speech/microphone.h"
#include "speech/speech_config.h"
#include "speech/speech_engine.h"
#include "whisper/whisper_transcriber.h"

// The constructor is private, so plain new is used where make_shared could not reach it. The
// object must live in a shared_ptr, because the queue blocks call shared_from_this.
std::shared_ptr<Continuous> Continuous::make(Transcribe transcribe, OpenStream openStream) {
  auto made = std::shared_ptr<Continuous>(new Continuous());
  made->transcribe_ = transcribe
                          ? std::move(transcribe)
                          : [](std::vector<float> samples, SpeechEngine engine, Transcriber::Completion completion) {
                              Transcriber::transcribe(std::move(samples), engine, nullptr, std::move(completion));
                            };
  made->openStream_ = openStream ? std::move(openStream) : &Transcriber::stream;
  return made;
}

std::optional<std::string> Continuous::start() {
  DCHECK_ON_MAIN_THREAD();
  if (active_) return std::nullopt;
  auto& input = platform::AudioInput::shared();
  if (input.authorizationStatus() == platform::AuthorizationStatus::Denied) {
    return QLSpeechEngine::kPermissionMessage;
  }

  platform::AudioFormat format;
  std::string message;
  auto engine = Microphone::open(format, message);
  if (!engine) return message;
  converter_ = platform::AudioConverter::make(format, outFormat_);
  if (!converter_) return "No microphone input is available right now.";

  // Posted, not waited for: the main thread never waits on the queue, and
  // every buffer of the new tap is posted after this.
  q_.async([self = shared_from_this()] {
    self->dropStream();
    self->frame_.clear();
    self->chunk_.clear();
    self->pending_.clear();  // a transcription already running still reports
    self->speechFrames_ = 0;
    self->silentFrames_ = 0;
    self->speaking_ = false;
  });

  auto tap = [weak = weak_from_this()](const platform::AudioBuffer& buffer) {
    if (auto self = weak.lock()) self->feed(buffer);
  };
  if (auto failure = Microphone::start(*engine, format, std::move(tap))) return failure;
  engine_ = std::move(engine);
  active_ = true;
  return std::nullopt;
}

void Continuous::stop() {
  DCHECK_ON_MAIN_THREAD();
  if (!active_) return;
  active_ = false;
  if (engine_) {
    Microphone::close(*engine_);
    engine_ = nullptr;
  }
  // Runs after the blocks already posted; those of vad return at once now that active_ is false,
  // so sound still waiting there is not added to the stretch.
  q_.async([self = shared_from_this()] {
    if (self->speaking_ && self->chunk_.size() > smallestAtStop) self->queueChunk();
    self->dropStream();
    self->chunk_.clear();
    self->speaking_ = false;
    dispatch::main().async(dispatch::weakly(self, [](Continuous& c) {
      if (c.onStopped) c.onStopped();
    }));
  });
}

void Continuous::feed(const platform::AudioBuffer& buffer) {
  if (!converter_) return;
  std::vector<float> samples = Microphone::convert(*converter_, buffer, outFormat_.sampleRate);
  if (samples.empty()) return;
  q_.async([self = shared_from_this(), samples = std::move(samples)] { self->vad(samples); });
}

void Continuous::vad(const std::vector<float>& samples) {
  if (!active_) return;  // buffers that arrive after stop
  // Buffers need not be multiples of 800 samples, so the remainder waits in frame_. If it was
  // empty, 2000 samples give two frames, offset ends at 1600 and 400 samples stay.
  frame_.insert(frame_.end(), samples.begin(), samples.end());
  std::size_t offset = 0;
  for (; frame_.size() - offset >= frameSize; offset += frameSize) {
    const auto first = frame_.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto last = first + frameSize;
    float peak = 0;
    for (auto it = first; it != last; ++it) peak = std::max(peak, std::fabs(*it));
    chunk_.insert(chunk_.end(), first, last);
    // Comes before the check that may open a stretch: openStretch sends all of chunk_, this frame
    // included, so appending afterwards would send it twice.
    if (stream_) stream_->append(&*first, frameSize);
    const float level = std::min(peak * 6, 1.0f);
    dispatch::main().async(dispatch::weakly(weak_from_this(), [level](Continuous& c) {
      if (c.onLevel) c.onLevel(level);
    }));

    if (peak > threshold) {
      ++speechFrames_;
      silentFrames_ = 0;
      if (speechFrames_ >= speechToConfirm && !speaking_) openStretch();
    } else {
      speechFrames_ = 0;
      if (speaking_) {
        if (++silentFrames_ >= silenceToCut) {
          if (chunk_.size() >= smallestCut) queueChunk();
          dropStream();
          chunk_.clear();
          speaking_ = false;
          silentFrames_ = 0;
        }
      } else if (chunk_.size() > leadInCap) {
        // Starting from nothing, the 41st quiet frame makes 32,800 samples and trims them to
        // 8,000; the lead-in then grows from 0.5 s towards 2 s again.
        chunk_.erase(chunk_.begin(), chunk_.end() - static_cast<std::ptrdiff_t>(leadInKept));
      }
    }
    if (chunk_.size() > longestStretch) {
      // The counters stay: speech that goes on opens the next stretch at once.
      queueChunk();
      chunk_.clear();
      speaking_ = false;
    }
  }
  frame_.erase(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Continuous::openStretch() {
  speaking_ = true;
  // Read for every stretch, so a change in the settings applies to the next one.
  auto streamed = std::make_shared<Streamed>();
  stream_ = openStream_(QLSpeechConfig::engine(), [weak = weak_from_this(), streamed](Result<std::string> result) {
    auto self = weak.lock();
    if (!self) return;
    // The text may come before or after the stretch's turn. Both orders meet here on q_: with
    // report already set it is delivered, otherwise it is stored for pump to find.
    self->q_.async([streamed, result = std::move(result)] {
      if (streamed->report) return streamed->report(result);
      streamed->result = result;
    });
  });
  if (!stream_) return;
  streamed_ = std::move(streamed);
  // The lead-in and the frames that opened the stretch; the rest follows frame by frame.
  stream_->append(chunk_.data(), chunk_.size());
}

void Continuous::queueChunk() {
  // A streamed stretch queues just the holder of its text, as its samples have been sent. Clearing
  // stream_ and streamed_ also means that a dropStream right after this cancels nothing.
  if (stream_) {
    stream_->end();
    stream_ = nullptr;
    pending_.push_back({{}, std::exchange(streamed_, nullptr)});
  } else {
    pending_.push_back({std::move(chunk_), nullptr});
  }
  chunk_ = {};
  pump();
}

// The open stretch was too short to keep.
void Continuous::dropStream() {
  if (stream_) stream_->cancel();
  stream_ = nullptr;
  streamed_ = nullptr;
}

void Continuous::pump() {
  // start leaves transcribing_ alone, so a stretch still running from before keeps new ones
  // waiting; its report then pumps them.
  if (transcribing_ || pending_.empty()) return;
  transcribing_ = true;
  Stretch stretch = std::move(pending_.front());
  pending_.pop_front();
  dispatch::main().async(dispatch::weakly(weak_from_this(), [](Continuous& c) {
    if (c.onBusy) c.onBusy(true);
  }));
  auto report = [weak = weak_from_this()](Result<std::string> result) {
    auto self = weak.lock();
    if (!self) return;
    dispatch::main().async(dispatch::weakly(self, [result = std::move(result)](Continuous& c) {
      if (c.onBusy) c.onBusy(false);
      if (!result) {
        if (c.onError) c.onError(result.error().message);
        return;
      }
      const std::string text = QLWhisper::cleanup(result.value());
      if (!text.empty() && c.onChunkText) c.onChunkText(text);
    }));
    // Done after errors and empty texts too; otherwise transcribing_ would stay true and the queue
    // would stop.
    self->q_.async([self] {
      self->transcribing_ = false;
      self->pump();
    });
  };
  if (auto streamed = stretch.streamed) {
    if (streamed->result) return report(std::move(*streamed->result));
    // transcribing_ stays true until this text comes, so a later stretch whose text is ready still
    // waits and the order holds.
    streamed->report = std::move(report);
    return;
  }
  transcribe_(std::move(stretch.samples), QLSpeechConfig::engine(), std::move(report));
}
