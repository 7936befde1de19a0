// Live mode's chunker on virtual time: the speech detector frame by frame
// (the same stretches whether they go whole to a batch engine or are streamed
// to the fake recogniser), the queue of stretches behind a busy transcription,
// stop and restart, and every way the microphone can fail to start.
#include "transcribe/continuous.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/test_loop.h"
#include "fakes/fake_audio_input.h"
#include "fakes/fake_services.h"
#include "fakes/fake_speech_recognizer.h"
#include "speech/speech_config.h"

namespace {

constexpr float kLoud = 0.5f;
constexpr float kQuiet = 0.005f;  // under the threshold, but not silence

struct LiveRig {
  struct Request {
    std::size_t samples;
    SpeechEngine engine;
    Transcriber::Completion done;
  };

  LiveRig() {
    mic->device->format = {16000, 1};
    platform::AudioInput::setShared(mic);
    platform::SpeechRecognition::setShared(recognition);
    QLSpeechConfig::setEngine(SpeechEngine::openai);  // whole stretches; tests of streaming choose builtin
    FakeAudioConverter::install();
    live->onLevel = [this](float level) { levels.push_back(level); };
    live->onBusy = [this](bool busy) { events.push_back(busy ? "busy" : "idle"); };
    live->onChunkText = [this](const std::string& text) { events.push_back("text:" + text); };
    live->onError = [this](const std::string& message) { events.push_back("error:" + message); };
    live->onStopped = [this] { events.push_back("stopped"); };
  }
  ~LiveRig() {
    platform::SpeechRecognition::setShared(nullptr);
    platform::AudioInput::setShared(nullptr);
    platform::AudioConverter::setFactory(nullptr);
  }

  // Plays frames given as "10q 3l": counts of quiet and loud 50 ms frames.
  void play(const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
      const int count = std::stoi(step);
      const float value = step.back() == 'l' ? kLoud : kQuiet;
      mic->play(static_cast<std::uint32_t>(count * Continuous::frameSize), value);
      loop.runUntilIdle();
      if (answerAtOnce) answerStreams();
    }
  }
  std::vector<std::size_t> queued() const {
    std::vector<std::size_t> sizes;
    for (const auto& r : requests) sizes.push_back(r.samples);
    return sizes;
  }
  FakeRecognizer& recognizer() { return *recognition->at("en-US"); }
  // Answers every streamed piece whose audio has ended with its length in samples.
  void answerStreams() {
    for (bool answered = true; answered;) {
      answered = false;
      for (std::size_t i = 0; i < recognizer().tasks.size(); ++i) {
        auto task = recognizer().tasks[i];
        bool ended = false;
        streamedSamples[task.get()] += task->takeFrames(&ended);
        if (!ended || task->cancelled || !answeredTasks.insert(task.get()).second) continue;
        task->final(std::to_string(streamedSamples[task.get()]));
        answered = true;
      }
      loop.runUntilIdle();
    }
  }
  // The stretches' sizes as their texts tell them (each answer is its length in samples).
  std::vector<std::size_t> reportedSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& event : events) {
      if (event.rfind("text:", 0) != 0) continue;
      std::istringstream pieces(event.substr(5));
      sizes.push_back(std::accumulate(std::istream_iterator<std::size_t>(pieces), {}, std::size_t{0}));
    }
    return sizes;
  }

  base::TestLoop loop;
  FakeServices services;
  std::shared_ptr<FakeAudioInput> mic = std::make_shared<FakeAudioInput>();
  std::shared_ptr<FakeSpeechRecognition> recognition = std::make_shared<FakeSpeechRecognition>();
  std::vector<Request> requests;
  std::shared_ptr<Continuous> live =
      Continuous::make([this](std::vector<float> samples, SpeechEngine engine, Transcriber::Completion done) {
        requests.push_back({samples.size(), engine, done});
        if (answerAtOnce) done(std::to_string(samples.size()));
      });
  bool answerAtOnce = false;  // each stretch (or streamed piece) answered with its size once it is complete
  std::map<const FakeRecognitionTask*, std::size_t> streamedSamples;
  std::set<const FakeRecognitionTask*> answeredTasks;
  std::vector<float> levels;
  std::vector<std::string> events;
};

constexpr std::size_t frames(std::size_t n) { return n * Continuous::frameSize; }

TEST(ContinuousTest, DetectorCutsStretchesOfSpeech) {
  struct Case {
    const char* name;
    const char* steps;
    bool stopAfter;
    std::vector<std::size_t> queued;
  };
  const std::vector<Case> cases = {
      {"two loud frames do not open a stretch", "10q 2l 30q", false, {}},
      {"three loud frames open it, the 24th quiet frame cuts it", "10q 3l 24q", false, {frames(10 + 3 + 24)}},
      {"23 quiet frames do not cut", "10q 3l 23q", false, {}},
      {"one loud frame restarts the quiet count", "10q 3l 20q 1l 23q", false, {}},
      {"...and 24 after it cut", "10q 3l 20q 1l 24q", false, {frames(10 + 3 + 20 + 1 + 24)}},
      // 200 quiet frames: cut back to 10 at 41, five more times, then 4 more.
      {"10 s of quiet leave at most 2 s of lead-in", "200q 3l 24q", false, {frames(14 + 3 + 24)}},
      {"speech right after a cut starts without lead-in", "3l 24q 3l 24q", false, {frames(27), frames(27)}},
      // 6001 frames are 4,800,800 samples; the loud count carries over, so one
      // more loud frame opens the next stretch at once.
      {"300 s of speech are cut, the next loud frame opens at once", "6001l 1l 24q", false, {frames(6001), frames(25)}},
      {"stop with 0.4 s of speech drops it", "8l", true, {}},
      {"stop with 0.6 s of speech transcribes it", "12l", true, {frames(12)}},
      {"stop while quiet drops the lead-in", "30q", true, {}},
  };
  // A batch engine gets each stretch whole; the on-device recogniser hears
  // it as it is spoken, in 50 s pieces: the stretches must be the same.
  for (SpeechEngine engine : {SpeechEngine::openai, SpeechEngine::builtin}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(idOf(engine)) + ": " + c.name);
      LiveRig rig;
      QLSpeechConfig::setEngine(engine);
      rig.answerAtOnce = true;
      ASSERT_EQ(rig.live->start(), std::nullopt);
      rig.play(c.steps);
      if (c.stopAfter) {
        rig.live->stop();
        rig.loop.runUntilIdle();
        rig.answerStreams();
        EXPECT_FALSE(rig.live->isActive());
        EXPECT_NE(std::find(rig.events.begin(), rig.events.end(), "stopped"), rig.events.end());
      }
      EXPECT_EQ(rig.reportedSizes(), c.queued);
      EXPECT_EQ(rig.queued().size(), engine == SpeechEngine::openai ? c.queued.size() : 0u);
    }
  }
}

TEST(ContinuousTest, TheRecogniserHearsAStretchWhileItIsSpokenAndTextsKeepTheCutOrder) {
  LiveRig rig;
  QLSpeechConfig::setEngine(SpeechEngine::builtin);
  ASSERT_EQ(rig.live->start(), std::nullopt);
  rig.play("10q 3l");
  ASSERT_EQ(rig.recognizer().tasks.size(), 1u) << "the stretch's request opens with the stretch";
  auto first = rig.recognizer().task();
  bool ended = true;
  EXPECT_EQ(first->takeFrames(&ended), frames(13)) << "with its lead-in";
  EXPECT_FALSE(ended);
  rig.play("10l 23q");
  EXPECT_EQ(first->takeFrames(&ended), frames(33));
  EXPECT_FALSE(ended);
  rig.play("1q");
  EXPECT_EQ(first->takeFrames(&ended), frames(1));
  EXPECT_TRUE(ended) << "the cut ends its audio";
  EXPECT_EQ(rig.events, std::vector<std::string>{"busy"});

  // The next stretch goes whole to a batch engine; a later text waits for the earlier one.
  QLSpeechConfig::setEngine(SpeechEngine::openai);
  rig.play("3l 24q");
  ASSERT_EQ(rig.recognizer().tasks.size(), 1u);
  EXPECT_TRUE(rig.requests.empty()) << "its turn comes after the streamed stretch";
  first->final("one");
  rig.loop.runUntilIdle();
  ASSERT_EQ(rig.requests.size(), 1u);
  rig.requests[0].done(std::string("two"));
  rig.loop.runUntilIdle();

  // A stretch streamed while an earlier one is still busy is reported after it.
  QLSpeechConfig::setEngine(SpeechEngine::builtin);
  rig.play("3l 24q");
  QLSpeechConfig::setEngine(SpeechEngine::openai);
  rig.play("3l 24q");
  QLSpeechConfig::setEngine(SpeechEngine::builtin);
  rig.play("3l 24q");
  ASSERT_EQ(rig.recognizer().tasks.size(), 3u);
  rig.recognizer().tasks[2]->final("five");
  rig.loop.runUntilIdle();
  rig.recognizer().tasks[1]->fail("No speech detected");  // a gap, not an error
  rig.loop.runUntilIdle();
  ASSERT_EQ(rig.requests.size(), 2u);
  rig.requests[1].done(std::string("four"));
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.events, (std::vector<std::string>{"busy", "idle", "text:one", "busy", "idle", "text:two", "busy",
                                                  "idle", "busy", "idle", "text:four", "busy", "idle", "text:five"}));
}

TEST(ContinuousTest, ConvertsTheMicrophoneAndReportsOneLevelPerFrame) {
  LiveRig rig;
  rig.mic->device->format = {48000, 2};
  ASSERT_EQ(rig.live->start(), std::nullopt);
  // 15 buffers of 1024 frames at 48 kHz are 5,120 samples at 16 kHz: six whole frames.
  for (int i = 0; i < 15; ++i) rig.mic->play(1024, 0.1f);
  rig.loop.runUntilIdle();
  ASSERT_EQ(rig.levels.size(), 6u);
  EXPECT_FLOAT_EQ(rig.levels[0], 0.6f);
  rig.mic->play(1024 * 3, 0.5f);
  rig.loop.runUntilIdle();
  EXPECT_FLOAT_EQ(rig.levels.back(), 1.0f) << "the level is capped";
}

TEST(ContinuousTest, StretchesAreTranscribedOneAtATimeInOrder) {
  LiveRig rig;
  QLSpeechConfig::setEngine(SpeechEngine::openai);
  ASSERT_EQ(rig.live->start(), std::nullopt);
  rig.play("3l 24q 4l 24q 5l 24q");
  ASSERT_EQ(rig.queued(), std::vector<std::size_t>{frames(27)}) << "the others wait";
  EXPECT_EQ(rig.events, std::vector<std::string>{"busy"});

  QLSpeechConfig::setEngine(SpeechEngine::gemini);  // applies from the next stretch on
  rig.requests[0].done(std::string("  one  [BLANK_AUDIO] "));
  rig.loop.runUntilIdle();
  ASSERT_EQ(rig.queued(), (std::vector<std::size_t>{frames(27), frames(28)}));
  rig.requests[1].done(QLTranscribeError{"The request timed out."});
  rig.loop.runUntilIdle();
  rig.requests[2].done(std::string("[BLANK_AUDIO]"));
  rig.loop.runUntilIdle();

  EXPECT_EQ(rig.queued(), (std::vector<std::size_t>{frames(27), frames(28), frames(29)}));
  EXPECT_EQ(rig.requests[0].engine, SpeechEngine::openai);
  EXPECT_EQ(rig.requests[1].engine, SpeechEngine::gemini);
  EXPECT_EQ(rig.events, (std::vector<std::string>{"busy", "idle", "text:one", "busy", "idle",
                                                  "error:The request timed out.", "busy", "idle"}));
}

TEST(ContinuousTest, StopFlushesAndARestartDropsOnlyWhatHasNotBegun) {
  LiveRig rig;
  ASSERT_EQ(rig.live->start(), std::nullopt);
  rig.play("3l 24q 4l 24q 12l");
  ASSERT_EQ(rig.requests.size(), 1u);

  rig.live->stop();
  rig.loop.runUntilIdle();
  EXPECT_FALSE(rig.mic->device->running);
  EXPECT_EQ(rig.mic->device->tap, nullptr);
  EXPECT_EQ(rig.events, (std::vector<std::string>{"busy", "stopped"}));

  // A new run empties the queue (the second and the flushed stretch) but the
  // running transcription still reports.
  ASSERT_EQ(rig.live->start(), std::nullopt);
  EXPECT_EQ(rig.live->start(), std::nullopt) << "a second start changes nothing";
  EXPECT_EQ(rig.mic->device->tapsInstalled, 2);
  rig.loop.runUntilIdle();
  rig.requests[0].done(std::string("first"));
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.requests.size(), 1u);
  EXPECT_EQ(rig.events, (std::vector<std::string>{"busy", "stopped", "idle", "text:first"}));

  // The new run cuts and transcribes as usual.
  rig.play("3l 24q");
  EXPECT_EQ(rig.queued(), (std::vector<std::size_t>{frames(27), frames(27)}));
}

TEST(ContinuousTest, AStartThatFailsLeavesNothingRunning) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioInput&)> breakIt;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"permission denied", [](FakeAudioInput& m) { m.status = platform::AuthorizationStatus::Denied; },
       "The sound server does not let Quillet use the microphone (Settings > Sound > Input)."},
      {"format throws", [](FakeAudioInput& m) { m.device->throwIn = "inputFormat"; },
       "No microphone input: std::runtime_error: device lost"},
      {"no sound server", [](FakeAudioInput& m) { m.device->formatError = "Connection refused"; },
       "No microphone input: Connection refused"},
      {"no input",
       [](FakeAudioInput& m) {
         m.device->format = {0, 0};
       },
       "No microphone input is available right now."},
      {"no converter",
       [](FakeAudioInput& m) {
         m.device->format = {1234, 1};
       },
       "No microphone input is available right now."},
      {"tap refused", [](FakeAudioInput& m) { m.device->throwIn = "installTap"; },
       "Could not listen to the microphone: std::runtime_error: tap refused"},
      {"prepare fails", [](FakeAudioInput& m) { m.device->prepareError = "Device busy"; },
       "Could not listen to the microphone: Device busy"},
      {"start throws", [](FakeAudioInput& m) { m.device->throwIn = "start"; },
       "Could not start the microphone: std::runtime_error: device busy"},
      {"start fails", [](FakeAudioInput& m) { m.device->startError = "Stream failed"; },
       "Could not start the microphone: Stream failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRig rig;
    FakeAudioConverter::install(1234);
    c.breakIt(*rig.mic);
    EXPECT_EQ(rig.live->start(), c.message);
    EXPECT_FALSE(rig.live->isActive());
    EXPECT_EQ(rig.mic->device->tap, nullptr);
    EXPECT_EQ(rig.mic->device->enginesAlive, 0);
  }
}

}  // namespace
