#pragma once
// A speech engine on virtual time with a fake microphone, recogniser,
// converter and batch transcriber, recording everything the engine reports.
// One rig per test (or per table row): it owns the TestLoop.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/test_loop.h"
#include "fakes/fake_audio_input.h"
#include "fakes/fake_batch_transcriber.h"
#include "fakes/fake_services.h"
#include "fakes/fake_speech_recognizer.h"
#include "fakes/fake_whisper_api.h"
#include "speech/pending_recordings.h"
#include "speech/speech_config.h"
#include "speech/speech_engine.h"
#include "whisper/whisper_transcriber.h"

struct SpeechRig {
  struct Stopped {
    std::string text;
    std::optional<std::string> error;
    bool operator==(const Stopped&) const = default;
  };
  struct Ended {
    std::string text;
    std::string reason;
    bool operator==(const Ended&) const = default;
  };

  SpeechRig() {
    // Whisper models are looked for (and their folder made) under the data
    // folder: keep that out of the real home.
    if (const char* kept = std::getenv("XDG_DATA_HOME")) keptDataHome = kept;
    dataHome = std::filesystem::temp_directory_path() / ("quillet-speech-test-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    pending = std::make_shared<PendingRecordings>(dataHome / "Quillet" / "pending");
    PendingRecordings::setShared(pending);
    platform::AudioInput::setShared(mic);
    platform::SpeechRecognition::setShared(recognition);
    FakeAudioConverter::install();
    BatchTranscriber::setShared(transcriber);
    // Local Whisper as in a build that has it, whatever this build has.
    QLWhisper::setApi(whisper.table());
    engine->onPartial = [this](const std::string& text) { partials.push_back(text); };
    engine->onLevel = [this](float level) {
      levels.push_back(level);
      levelTimes.push_back(base::Clock::shared().now());
    };
    engine->onEnded = [this](const std::string& text, const std::string& reason) { ended.push_back({text, reason}); };
    engine->onTranscribing = [this] { ++transcribing; };
  }
  ~SpeechRig() {
    engine.reset();
    platform::AudioInput::setShared(nullptr);
    platform::SpeechRecognition::setShared(nullptr);
    platform::AudioConverter::setFactory(nullptr);
    BatchTranscriber::setShared(nullptr);
    PendingRecordings::setShared(nullptr);
    QLWhisper::setApi(nullptr);
    if (keptDataHome)
      ::setenv("XDG_DATA_HOME", keptDataHome->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(dataHome, ignored);
  }
  SpeechRig(const SpeechRig&) = delete;
  SpeechRig& operator=(const SpeechRig&) = delete;

  QLSpeechEngine::StartResult start(const std::optional<std::string>& locale = std::nullopt) {
    std::optional<QLSpeechEngine::StartResult> result;
    engine->start(locale, [&](const QLSpeechEngine::StartResult& r) { result = r; });
    loop.runUntilIdle();
    if (!result) {
      ADD_FAILURE() << "start did not complete";
      return {QLSpeechEngine::Failure{"none", "start did not complete"}, {}};
    }
    return *result;
  }
  // Asks for the final text; what arrives lands in `stops`.
  void stop() {
    engine->stop([this](const std::string& text, const std::optional<std::string>& error,
                        const std::filesystem::path& recording) {
      stops.push_back({text, error});
      recordings.push_back(recording);
    });
    loop.runUntilIdle();
  }
  void cancel() {
    engine->cancel();
    loop.runUntilIdle();
  }
  // One buffer of the microphone's frames through the tap.
  bool play(std::uint32_t frames, float value = 0.1f) {
    bool heard = mic->play(frames, value);
    loop.runUntilIdle();
    return heard;
  }
  FakeRecognitionTask& task(const std::string& locale = "en-US") {
    auto current = recognition->at(locale)->task();
    if (!current) throw std::runtime_error("no task for " + locale);
    return *current;
  }
  // Delivers through a task's handler and lets the engine react.
  template <class F>
  void say(const std::string& locale, F&& deliver) {
    deliver(task(locale));
    loop.runUntilIdle();
  }
  void useBatch(SpeechEngine engine = SpeechEngine::openai) {
    QLSpeechConfig::setEngine(engine);
    if (auto provider = cloudProvider(engine)) QLSpeechConfig::setKey(*provider, "sk-test-key");
  }

  std::optional<std::string> keptDataHome;
  std::filesystem::path dataHome;
  base::TestLoop loop;
  FakeServices services;
  std::shared_ptr<FakeAudioInput> mic = std::make_shared<FakeAudioInput>();
  std::shared_ptr<FakeSpeechRecognition> recognition = std::make_shared<FakeSpeechRecognition>();
  std::shared_ptr<FakeBatchTranscriber> transcriber = std::make_shared<FakeBatchTranscriber>();
  FakeWhisperApi whisper;
  std::shared_ptr<QLSpeechEngine> engine = QLSpeechEngine::create();
  // Where kept recordings go (made after the loop, so its queue runs on virtual time).
  std::shared_ptr<PendingRecordings> pending;

  std::vector<std::string> partials;
  std::vector<float> levels;
  std::vector<double> levelTimes;
  std::vector<Ended> ended;
  std::vector<Stopped> stops;
  std::vector<std::filesystem::path> recordings;  // each stop's kept recording
  int transcribing = 0;
};

inline std::ostream& operator<<(std::ostream& out, const SpeechRig::Stopped& s) {
  return out << "(\"" << s.text << "\", " << (s.error ? "\"" + *s.error + "\"" : std::string("none")) << ")";
}
inline std::ostream& operator<<(std::ostream& out, const SpeechRig::Ended& e) {
  return out << "(\"" << e.text << "\", \"" << e.reason << "\")";
}
