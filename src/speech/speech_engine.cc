// The session rules: start with its permission flow and checks, stop with
// its grace timeout, cancel, finish, and who receives the final text
// (waiters, orphan waiters of a running batch transcription, or the
// unclaimed slot). Lanes and audio live in recognition_lanes.cc and
// audio_capture.cc.

#include "speech/speech_engine.h"

#include <algorithm>
#include <utility>

#include "speech/batch_transcriber.h"
#include "speech/pending_recordings.h"
#include "speech/speech_config.h"
#include "whisper/whisper_models.h"
#include "whisper/whisper_transcriber.h"

namespace {

QLSpeechEngine::StartResult failed(std::string code, std::string message) {
  // The empty second member is the description, which only a successful start fills in.
  return {QLSpeechEngine::Failure{std::move(code), std::move(message)}, {}};
}

// startOnQueue compares these words, so they decide the flow: "denied" refuses the start, "prompt"
// leads to the system dialogs. A restricted permission counts as denied.
std::string permissionWord(platform::AuthorizationStatus status) {
  switch (status) {
    case platform::AuthorizationStatus::Authorized:
      return "granted";
    case platform::AuthorizationStatus::Denied:
    case platform::AuthorizationStatus::Restricted:
      return "denied";
    case platform::AuthorizationStatus::NotDetermined:
      break;
  }
  return "prompt";
}

}  // namespace

std::shared_ptr<QLSpeechEngine> QLSpeechEngine::create() {
  // shared_from_this and weak_from_this, used throughout the engine, need an object that a
  // shared_ptr owns.
  return std::shared_ptr<QLSpeechEngine>(new QLSpeechEngine());
}

QLSpeechEngine::QLSpeechEngine() = default;

QLSpeechEngine::~QLSpeechEngine() {
  // Nothing can reach the engine any more; let go of the microphone and the
  // recogniser's work rather than leave them running for nobody.
  stopAudio();
  // Late recogniser callbacks hold the engine weakly and return without doing anything once it is
  // gone.
  for (auto& lane : lanes) {
    if (lane->task) lane->task->cancel();
  }
}

// ---- public operations -----------------------------------------------------

void QLSpeechEngine::start(const std::optional<std::string>& locale, StartCompletion completion) {
  // Start, stop and cancel each hop to q, where the session state is read and changed without a
  // lock of its own. The block holds the engine strongly, so it stays alive until the request has
  // been handled.
  q.async([self = shared_from_this(), locale, completion = std::move(completion)] {
    self->startOnQueue(locale, completion);
  });
}

void QLSpeechEngine::stop(StopCompletion completion) {
  q.async([self = shared_from_this(), completion = std::move(completion)]() mutable {
    self->stopOnQueue(std::move(completion));
  });
}

void QLSpeechEngine::cancel() {
  q.async([self = shared_from_this()] { self->cancelOnQueue(); });
}

QLSpeechEngine::PermissionState QLSpeechEngine::permissionState() {
  return {permissionWord(platform::SpeechRecognition::shared().authorizationStatus()),
          permissionWord(platform::AudioInput::shared().authorizationStatus())};
}

void QLSpeechEngine::requestPermissions(
    std::function<void(const std::string& speech, const std::string& microphone)> done) {
  // The two questions are asked one after the other, speech first. The answers passed to the
  // callbacks are ignored and both states are read afresh, so `done` gets the same words that
  // permissionState gives. It is not brought back to q, so it must not touch session state.
  platform::SpeechRecognition::shared().requestAuthorization([done = std::move(done)](platform::AuthorizationStatus) {
    platform::AudioInput::shared().requestAccess([done](bool) {
      auto state = permissionState();
      done(state.speech, state.microphone);
    });
  });
}

std::vector<std::string> QLSpeechEngine::supportedLocaleIds() {
  auto ids = platform::SpeechRecognition::shared().supportedLocales();
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<std::vector<std::shared_ptr<QLSpeechEngine::Lane>>> QLSpeechEngine::lanesFor(
    SpeechEngine engine, const std::vector<std::string>& locales) {
  // A batch engine gets one lane, for the preview text.
  return makeLanes(locales, QLSpeechConfig::isBatch(engine) ? 1 : QLSpeechConfig::maxLocales);
}

void QLSpeechEngine::prepareRecognizers() {
  if (permissionState().speech != "granted") return;
  // The lanes are dropped again: asking for the recognisers is what starts
  // loading an on-device model.
  lanesFor(QLSpeechConfig::engine(), QLSpeechConfig::locales());
}

// ---- start -------------------------------------------------------------------

void QLSpeechEngine::startOnQueue(const std::optional<std::string>& locale, const StartCompletion& completion) {
  // The running recording is ended as one that stopped by itself: callers already waiting for it
  // get the text, otherwise onEnded may report it. This must come before the parked result is
  // cleared below, because finish may park a text of its own.
  if (active) {
    endReason = "a new recording started";
    finish(false);
  }
  // A result parked for a transcription still running stays for its caller.
  if (!orphanPending) {
    unclaimed.clear();
    unclaimedError.reset();
  }

  SpeechEngine engine = QLSpeechConfig::engine();
  if (engine == SpeechEngine::whisper && !QLWhisper::available()) {
    // Nothing this build can record with: no permission prompt, no microphone.
    completion(failed("unavailable", QLWhisper::kNoLocalWhisperMessage));
    return;
  }
  bool batch = QLSpeechConfig::isBatch(engine);
  auto permissions = permissionState();

  // A batch engine needs the microphone alone. Speech permission gives it just the preview, so a
  // refusal there does not stop the recording.
  if (permissions.microphone == "denied" || (permissions.speech == "denied" && !batch)) {
    completion(failed("permission", kPermissionMessage));
    return;
  }
  if (permissions.microphone != "granted" || permissions.speech == "prompt") {
    // The recording never starts from a prompt: the user has just answered a
    // dialog and is asked to start again.
    requestPermissions([completion, batch](const std::string& speech, const std::string& microphone) {
      // A batch engine is also asked about speech recognition while that is undecided, but a
      // refusal still counts as ready here.
      if (microphone == "granted" && (batch || speech == "granted")) {
        completion(failed("prompted", "Ready. Hold the mic to talk."));
      } else {
        completion(failed("permission", kPermissionMessage));
      }
    });
    return;
  }

  // A locale given by the caller replaces the stored list for this recording; an empty one counts
  // as not given.
  std::vector<std::string> locales =
      locale && !locale->empty() ? std::vector<std::string>{*locale} : QLSpeechConfig::locales();
  begin(engine, locales, permissions.speech == "granted", completion);
}

void QLSpeechEngine::begin(SpeechEngine engine, const std::vector<std::string>& locales, bool speechAllowed,
                           const StartCompletion& completion) {
  // The checks run before any session field is set, so a failure reports through `completion` and
  // leaves the engine inactive. Those that need no hardware come before the microphone is opened.
  bool batch = QLSpeechConfig::isBatch(engine);
  if (engine == SpeechEngine::whisper) {
    const auto* model = QLWhisper::model(QLSpeechConfig::whisperModel());
    if (model && !QLWhisper::isDownloaded(*model)) {
      completion(
          failed("unavailable", "Download the Whisper model first (Settings > Speech), or pick another engine."));
      return;
    }
  }
  // Only the presence of a key is checked, so a wrong key shows up later, as a failed
  // transcription.
  if (auto provider = cloudProvider(engine); provider && !QLSpeechConfig::key(*provider)) {
    completion(failed("unavailable", std::string("Add your ") + (engine == SpeechEngine::gemini ? "Gemini" : "OpenAI") +
                                         " key in Settings > Speech, or pick another engine."));
    return;
  }

  std::vector<std::shared_ptr<Lane>> newLanes;
  if (speechAllowed) {
    auto made = lanesFor(engine, locales);
    if (made) {
      // A batch recording goes on without lanes when no recogniser is found; it merely has no
      // preview. For the on-device engine the same failure ends the start.
      newLanes = std::move(made).value();
    } else if (!batch) {
      completion(failed("unavailable", made.error().message));
      return;
    }
  }
  if (!batch && newLanes.empty()) {
    completion(failed("unavailable",
                      "Speech recognition is not available right now (it may need internet for this language)."));
    return;
  }

  platform::AudioFormat format;
  std::optional<Failure> failure;
  auto input = openInput(format, failure);
  if (!input) {
    completion({failure, {}});
    return;
  }

  // The capture collects samples for the batch engine and stays null for on-device recognition.
  // finish looks at it to choose between transcribing samples and delivering the lanes' text.
  std::shared_ptr<Capture> newCapture;
  if (batch) {
    newCapture = Capture::make(format);
    if (!newCapture) {
      completion(failed("audio", "The microphone's format cannot be recorded (" +
                                     std::to_string(static_cast<long long>(format.sampleRate)) + " Hz)."));
      return;
    }
  }

  // The number is raised before the tap is installed, so the tap is given the new recording's
  // number. A start that fails here just uses up a number.
  generation += 1;
  if (auto tapFailure = installTapAndStart(*input, format, newLanes, newCapture, generation)) {
    completion({tapFailure, {}});
    return;
  }

  // From here on nothing can fail, so the session takes over the input, lanes and capture
  // together. Recogniser events are queued on q and so cannot run before this block has finished
  // setting the fields.
  audioEngine = std::move(input);
  lanes = std::move(newLanes);
  capture = std::move(newCapture);
  batchEngine = batch ? std::optional(engine) : std::nullopt;
  sessionLocales = locales;
  endReason.clear();
  active = true;
  stopRequested = false;
  for (const auto& lane : lanes) startSegment(lane, generation);

  std::string description;
  if (batch) {
    // The description reads like "en-US,de-DE" for on-device lanes. For a batch engine it is the
    // engine's id, followed by " (preview en-US)" when there is a lane.
    description = idOf(engine);
    if (!lanes.empty()) description += " (preview " + lanes.front()->recognizer->locale() + ")";
  } else {
    for (const auto& lane : lanes) {
      if (!description.empty()) description += ",";
      description += lane->recognizer->locale();
    }
  }
  completion({std::nullopt, description});
}

// ---- stop and cancel ------------------------------------------------------------

void QLSpeechEngine::stopOnQueue(StopCompletion completion) {
  if (!active) {
    // The recording has ended but its transcription is still running with nobody waiting, so this
    // caller waits for that result and not for an empty text.
    if (orphanPending) {
      orphanWaiters.push_back(std::move(completion));
      return;
    }
    // The parked result is handed out once: the exchanges empty it, so a further stop gets an
    // empty text and no error.
    auto text = std::exchange(unclaimed, {});
    auto error = std::exchange(unclaimedError, std::nullopt);
    auto recording = std::exchange(unclaimedRecording, {});
    completion(text, error, recording);
    return;
  }

  waiters.push_back(std::move(completion));
  if (stopRequested) return;  // already stopping; this caller shares the result
  stopRequested = true;
  // Audio stops before the requests are closed, so no buffer follows the end of a request. Closing
  // it lets the recogniser deliver its last result; segmentEvent then marks the lane done, and the
  // last lane to finish calls finish.
  stopAudio();
  for (const auto& lane : lanes) {
    if (lane->done) continue;
    if (auto request = lane->request()) request->endAudio();
  }
  // This also holds when there are no lanes at all, as in a batch recording without preview, which
  // then ends without the wait below.
  if (everyLaneDone()) {
    finish(true);
    return;
  }
  // A recogniser that sends no final result must not hold up the caller. With a capture the live
  // text is just a fallback, so the wait is shorter. The generation ties the timer to this
  // recording: set at 7, it does nothing once finish has moved the number to 8.
  q.asyncAfter(capture ? 1.0 : 2.0, [weak = weak_from_this(), stopping = generation] {
    auto self = weak.lock();
    if (self && self->generation == stopping && self->active) self->finish(true);
  });
}

void QLSpeechEngine::cancelOnQueue() {
  if (active) {
    stopRequested = true;
    // Without capture and engine, finish takes the live path and starts no transcription; with the
    // lanes' texts cleared, callers waiting for this recording get an empty text. Passing true
    // keeps onEnded quiet. A transcription that is already running is not stopped.
    capture.reset();
    batchEngine.reset();
    for (const auto& lane : lanes) {
      lane->committed.clear();
      lane->heard.clear();
    }
    // Callers waiting for a transcription still running wait for that, not
    // for the empty text of the recording cancelled here.
    auto waitingForTranscription = std::exchange(orphanWaiters, {});
    finish(true);
    orphanWaiters = std::move(waitingForTranscription);
  }
  // A result parked earlier goes too, so a later stop does not hand out its text.
  unclaimed.clear();
  unclaimedError.reset();
}

// ---- finish -----------------------------------------------------------------------

void QLSpeechEngine::finish(bool byCaller) {
  // The last lane, the grace timer, a cancel and a new start can all lead here, and the first one
  // wins. `byCaller` is false when no stop or cancel asked for the end, which is when onEnded may
  // be called.
  if (!active) return;
  active = false;
  generation += 1;  // whatever is still in flight for this recording is now stale

  stopAudio();
  for (const auto& lane : lanes) {
    if (lane->task) lane->task->cancel();
    lane->task.reset();
    lane->setRequest(nullptr);
  }
  // The text must be read before the lanes are cleared. No lane with text means an empty string.
  auto best = bestLane();
  std::string liveText = best ? best->text() : "";
  lanes.clear();

  // Everything the result needs moves into locals, so a new recording can start and fill the
  // members while this one is still being transcribed.
  auto takenCapture = std::exchange(capture, nullptr);
  auto takenEngine = std::exchange(batchEngine, std::nullopt);
  auto locales = sessionLocales;
  auto reason = endReason;
  auto taken = std::exchange(waiters, {});

  if (takenCapture && takenEngine) {
    std::vector<float> samples;
    {
      // The tap was removed above; nothing appends any more, so the samples
      // can be moved rather than copied (up to 57 MB).
      std::lock_guard lock(takenCapture->lock);
      samples = std::move(takenCapture->samples);
    }
    // Nobody has asked for this text yet; the flag makes a later stop wait for the transcription.
    if (taken.empty()) orphanPending = true;
    if (onTranscribing) onTranscribing();
    // On disk before the transcription starts, so a quit while it runs loses nothing.
    std::filesystem::path recording;
    // This has to come before the samples are moved into the transcriber below. The path is known
    // at once, although the file is written on another queue.
    if (keepRecordings) recording = PendingRecordings::shared().keep(samples);
    auto done = [weak = weak_from_this(), taken, liveText, reason, byCaller, recording](Result<std::string> result) {
      // The transcriber's answer is brought back to q before any state is touched. The engine is
      // held weakly, so a long transcription does not keep it alive; if it is gone, the result is
      // dropped.
      auto self = weak.lock();
      if (!self) return;
      self->q.async([self, taken, result = std::move(result), liveText, reason, byCaller, recording] {
        self->applyBatchResult(taken, result, liveText, reason, byCaller, recording);
      });
    };
    if (auto provider = cloudProvider(*takenEngine)) {
      BatchTranscriber::shared().cloud(std::move(samples), *provider, locales, done);
    } else {
      BatchTranscriber::shared().whisper(std::move(samples), locales, QLSpeechConfig::whisperModel(), done);
    }
    return;
  }

  if (!taken.empty()) {
    // Callers of stop get the text directly, with no error and no recording path, since nothing
    // was kept. onEnded is skipped so the text is not delivered twice.
    for (const auto& waiter : taken) waiter(liveText, std::nullopt, {});
    return;
  }
  auto orphans = std::exchange(orphanWaiters, {});
  // With nobody to take the text it is parked for the next stop. If orphan waiters exist they
  // receive it instead, and nothing is parked.
  if (orphans.empty()) {
    unclaimed = liveText;
    unclaimedError.reset();
    unclaimedRecording.clear();
  }
  if (!byCaller && onEnded) onEnded(liveText, reason);
  for (const auto& waiter : orphans) waiter(liveText, std::nullopt, {});
}

void QLSpeechEngine::applyBatchResult(const std::vector<StopCompletion>& taken, const Result<std::string>& result,
                                      const std::string& liveText, const std::string& reason, bool byCaller,
                                      const std::filesystem::path& recording) {
  // Only a transcription that began without waiters raised the flag, so only such a one lowers it.
  if (taken.empty()) orphanPending = false;

  std::string text = liveText;
  std::optional<std::string> error;
  if (result.ok()) {
    // An empty success does not erase what the preview heard: result "" with live text "hello"
    // delivers "hello" and no error.
    if (!result.value().empty()) text = result.value();
  } else {
    // The caller shows the failure and still gets whatever the preview heard.
    error = liveText.empty() ? result.error().message : result.error().message + " Kept the live text instead.";
  }

  // The recording's path goes along with success and failure alike, so the receiver knows which
  // kept file belongs to this text.
  if (!taken.empty()) {
    for (const auto& waiter : taken) waiter(text, error, recording);
    return;
  }
  auto orphans = std::exchange(orphanWaiters, {});
  if (orphans.empty()) {
    // No stop came in while the transcription ran, so text, error and path are parked together for
    // the next one.
    unclaimed = text;
    unclaimedError = error;
    unclaimedRecording = recording;
  }
  if (!byCaller && onEnded) onEnded(text, reason);
  for (const auto& waiter : orphans) waiter(text, error, recording);
}
