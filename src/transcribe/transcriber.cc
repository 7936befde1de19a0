/*
 * Decodes media files to samples and sends samples to a speech engine. readAudio turns the
 * reader's failure kinds into messages for the user. Both transcribe overloads end in the one with
 * explicit locales, which picks Whisper, a cloud provider or the on-device recogniser; for the
 * cloud, a CloudRun cuts the samples into pieces and goes from answer to answer until it finishes
 * or fails. stream opens a live feed for an engine that can take one.
 */
#include "transcribe/transcriber.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "cloud/cloud_speech.h"
#include "platform/audio_file_reader.h"
#include "speech/speech_config.h"
#include "transcribe/builtin_batch.h"
#include "whisper/whisper_transcriber.h"

namespace Transcriber {
namespace {

constexpr double kWhisperStartProgress = 0.1;

CloudCall& cloudOverride() {
  static CloudCall call;
  return call;
}

// The result goes into a message and keeps its case, unlike that of lowerExtension: "talk.MKV"
// gives "MKV".
std::string extensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).filename().extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

std::string orUnknown(const std::string& description) { return description.empty() ? "unknown error" : description; }

// One cloud transcription: pieces go out one at a time, and the first
// failure ends it without sending the rest.
struct CloudRun : std::enable_shared_from_this<CloudRun> {
  std::vector<float> samples;
  std::string provider;
  std::vector<std::string> languages;
  Progress progress;
  Completion completion;
  std::size_t done = 0;
  std::vector<std::string> texts;

  // Alternates with pieceDone. For 6,000,000 samples the pieces hold 2,880,000, 2,880,000 and
  // 240,000; done moves to 2,880,000, 5,760,000 and 8,640,000, past the end, which is why progress
  // is capped: 0.48, 0.96, 1.0.
  void next() {
    if (done >= samples.size()) {
      finish();
      return;
    }
    std::size_t end = std::min(samples.size(), done + kCloudPiece);
    std::vector<float> piece(samples.begin() + static_cast<std::ptrdiff_t>(done),
                             samples.begin() + static_cast<std::ptrdiff_t>(end));
    // The callback holds the run, which has no other owner once transcribe returns. From here the
    // name done means this callback and hides the sample count, so the piece must be cut above.
    auto done = [self = shared_from_this()](Result<std::string> outcome) { self->pieceDone(outcome); };
    if (cloudOverride()) {
      cloudOverride()(std::move(piece), provider, languages, std::move(done));
    } else {
      QLCloudSpeech::transcribe(std::move(piece), provider, languages, std::move(done));
    }
  }

  void pieceDone(const Result<std::string>& outcome) {
    if (!outcome) {
      // Texts of earlier pieces are given up; the caller gets just the error.
      completion(outcome.error());
      return;
    }
    if (!outcome.value().empty()) texts.push_back(outcome.value());
    done += kCloudPiece;
    double total = samples.empty() ? 1.0 : static_cast<double>(samples.size());
    if (progress) progress(std::min(static_cast<double>(done) / total, 1.0));
    next();
  }

  void finish() {
    std::string joined;
    for (const auto& text : texts) joined += (joined.empty() ? "" : " ") + text;
    auto first = joined.find_first_not_of(" \t");
    auto last = joined.find_last_not_of(" \t");
    // Without the npos test, substr would throw on a text that is empty or all blanks.
    completion(first == std::string::npos ? std::string() : joined.substr(first, last - first + 1));
  }
};

}  // namespace

Result<std::vector<float>> readAudio(const std::string& path) {
  auto outcome = platform::AudioFileReader::shared().read(path);
  if (auto* samples = std::get_if<std::vector<float>>(&outcome)) return std::move(*samples);
  const auto& failure = std::get<platform::AudioFileFailure>(outcome);
  using Kind = platform::AudioFileFailure::Kind;
  switch (failure.kind) {
    case Kind::NoAudio:
      return Result<std::vector<float>>::failure("This file has no audio Quillet can read (" + extensionOf(path) +
                                                 ").");
    case Kind::CannotOpen:
      return Result<std::vector<float>>::failure(failure.description);
    case Kind::OutputRefused:
      return Result<std::vector<float>>::failure("Could not read the audio of this file.");
    case Kind::StartFailed:
      return Result<std::vector<float>>::failure("Could not read the audio: " + orUnknown(failure.description));
    case Kind::ReadFailed:
      // Handled by the return after the switch, which also gives the function a result for an
      // unlisted kind.
      break;
  }
  return Result<std::vector<float>>::failure("Reading the audio failed: " + orUnknown(failure.description));
}

void transcribe(std::vector<float> samples, std::optional<SpeechEngine> engine, Progress progress,
                Completion completion) {
  transcribe(std::move(samples), engine ? *engine : QLSpeechConfig::engine(), QLSpeechConfig::locales(),
             std::move(progress), std::move(completion));
}

void transcribe(std::vector<float> samples, SpeechEngine chosen, std::vector<std::string> locales, Progress progress,
                Completion completion) {
  // Calling an empty std::function throws; with a do-nothing one in place the branches below can
  // call completion unchecked. progress stays optional and is tested.
  if (!completion) completion = [](Result<std::string>) {};

  if (chosen == SpeechEngine::whisper) {
    if (progress) progress(kWhisperStartProgress);
    QLWhisper::Progress whisperProgress;
    if (progress) {
      whisperProgress = [progress](double done) {
        // Maps Whisper's 0 to 1 onto the 0.1 to 1 that is left: 0.5 becomes 0.55.
        progress(kWhisperStartProgress + (1.0 - kWhisperStartProgress) * done);
      };
    }
    QLWhisper::transcribe(
        std::move(samples), std::move(locales), QLSpeechConfig::whisperModel(),
        [progress, completion](Result<std::string> outcome) {
          if (progress) progress(1.0);
          completion(std::move(outcome));
        },
        std::move(whisperProgress));
  } else if (auto provider = cloudProvider(chosen)) {
    if (samples.empty()) {
      // No request is made; the completion runs on the calling thread before transcribe returns.
      completion(std::string());
      return;
    }
    auto run = std::make_shared<CloudRun>();
    run->samples = std::move(samples);
    run->provider = std::move(*provider);
    run->languages = std::move(locales);
    run->progress = std::move(progress);
    run->completion = std::move(completion);
    run->next();
  } else {
    BuiltinBatch::transcribe(std::move(samples), locales, std::move(progress), std::move(completion));
  }
}

std::shared_ptr<Stream> stream(SpeechEngine engine, Completion completion) {
  // Whisper and the cloud services take whole recordings.
  if (QLSpeechConfig::isBatch(engine)) return nullptr;
  return BuiltinBatch::stream(QLSpeechConfig::locales(), std::move(completion));
}

void setCloudForTesting(CloudCall call) { cloudOverride() = std::move(call); }

}  // namespace Transcriber
