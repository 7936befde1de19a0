// The session's rules: why a start fails, the permission prompt, who gets
// the final text (stop callers, orphan waiters, the unclaimed slot), grace
// timeouts, cancel, a new start during a recording, batch results.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "base/wav.h"
#include "speech_rig.h"
#include "whisper/whisper_models.h"

namespace {

using Stopped = SpeechRig::Stopped;
using Ended = SpeechRig::Ended;
using platform::AuthorizationStatus;

// Both refusals, of the microphone and of speech recognition, end in this same text, so the tests
// that use it tell the two apart by their setup, not by the message.
const std::string kPermission = "The sound server does not let Quillet use the microphone (Settings > Sound > Input).";

// The configured Whisper model, downloaded, in a build without local Whisper.
void whisperWithoutLibrary(SpeechRig& rig) {
  // Chosen first because the next line asks the configuration for its Whisper model, and the file
  // made below has to be that one.
  rig.useBatch(SpeechEngine::whisper);
  const auto& model = *QLWhisper::model(QLSpeechConfig::whisperModel());
  { std::ofstream(QLWhisper::path(model)); }
  // Stretches the empty file to the model's full size without writing its contents. A file one
  // byte short does not count as downloaded, so with the exact size the missing library is the one
  // reason left for the start to fail.
  std::filesystem::resize_file(QLWhisper::path(model), model.bytes);
  // Replaces the table the rig's constructor installed, which stands for a build that has local
  // Whisper.
  QLWhisper::setApi(rig.whisper.table(/*available=*/false));
}

// Each row breaks one precondition on a fresh rig and expects the exact failure. The rows go from
// refusals found before the microphone is touched to errors the device raises halfway through
// opening, and the same clean-up checks hold for them all.
TEST(SpeechEngineStart, FailuresCompleteWithCodeAndMessageAndLeaveNothingRunning) {
  struct Case {
    std::string name;
    std::function<void(SpeechRig&)> setUp;
    QLSpeechEngine::Failure failure;
  };
  const std::vector<Case> cases{
      {"microphone denied",
       [](SpeechRig& r) { r.mic->status = AuthorizationStatus::Denied; },
       {"permission", kPermission}},
      {"speech restricted, streaming",
       [](SpeechRig& r) { r.recognition->status = AuthorizationStatus::Restricted; },
       {"permission", kPermission}},
      {"whisper model missing",
       [](SpeechRig&) { QLSpeechConfig::setEngine(SpeechEngine::whisper); },
       {"unavailable", "Download the Whisper model first (Settings > Speech), or pick another engine."}},
      {"no local Whisper",
       whisperWithoutLibrary,
       {"unavailable", "This build of Quillet has no local Whisper; pick another engine (Settings > Speech)."}},
      {"no local Whisper, microphone not asked yet",
       [](SpeechRig& r) {
         // The microphone status alone would lead to a prompt. Together with the zero prompt count
         // checked below, this row fixes the order: whether the engine can run is decided before
         // anybody is asked.
         whisperWithoutLibrary(r);
         r.mic->status = AuthorizationStatus::NotDetermined;
       },
       {"unavailable", "This build of Quillet has no local Whisper; pick another engine (Settings > Speech)."}},
      {"no OpenAI key",
       [](SpeechRig&) { QLSpeechConfig::setEngine(SpeechEngine::openai); },
       {"unavailable", "Add your OpenAI key in Settings > Speech, or pick another engine."}},
      {"no Gemini key",
       [](SpeechRig&) { QLSpeechConfig::setEngine(SpeechEngine::gemini); },
       {"unavailable", "Add your Gemini key in Settings > Speech, or pick another engine."}},
      {"no recogniser",
       [](SpeechRig& r) { r.recognition->supported.clear(); },
       {"unavailable", "On-device speech recognition has no model installed (sudo apt install pocketsphinx-en-us)."}},
      {"no sound server",
       [](SpeechRig& r) { r.mic->device->formatError = "Connection refused"; },
       {"audio", "No microphone input: Connection refused"}},
      {"input raises",
       [](SpeechRig& r) { r.mic->device->throwIn = "inputFormat"; },
       {"audio", "No microphone input: std::runtime_error: device lost"}},
      {"no input format",
       [](SpeechRig& r) {
         // A rate of zero with one channel; the next row has a good rate with no channels. Either
         // zero is enough to refuse the input.
         r.mic->device->format = {0, 1};
       },
       {"audio", "No microphone input is available right now."}},
      {"no input channels",
       [](SpeechRig& r) {
         r.mic->device->format = {48000, 0};
       },
       {"audio", "No microphone input is available right now."}},
      {"format without converter",
       [](SpeechRig& r) {
         // The builtin engine does not serve here: a batch engine is what needs the recording
         // converted to 16 kHz.
         r.useBatch();
         r.mic->device->format = {44100.7, 2};
         // The message expects 44100 for a rate of 44100.7, so the fraction is cut off; rounding
         // would give 44101.
         FakeAudioConverter::install(44100.7);
       },
       {"audio", "The microphone's format cannot be recorded (44100 Hz)."}},
      {"tap refused",
       [](SpeechRig& r) { r.mic->device->throwIn = "installTap"; },
       {"audio", "Could not listen to the microphone: std::runtime_error: tap refused"}},
      {"stream not made",
       [](SpeechRig& r) { r.mic->device->prepareError = "Invalid argument"; },
       {"audio", "Could not listen to the microphone: Invalid argument"}},
      {"start fails",
       [](SpeechRig& r) { r.mic->device->startError = "Device or resource busy"; },
       {"audio", "Could not start the microphone: Device or resource busy"}},
      {"start raises",
       [](SpeechRig& r) { r.mic->device->throwIn = "start"; },
       {"audio", "Could not start the microphone: std::runtime_error: device busy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for every row puts fresh fakes and an empty data folder in place, so a setting or
    // a broken device from one row cannot decide the next.
    SpeechRig rig;
    c.setUp(rig);
    auto result = rig.start();
    // Must be an ASSERT: the next line dereferences the failure, which a successful start would
    // not have.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(*result.failure, c.failure);
    // Matters most for the rows that fail late, such as a refused tap or a busy device, where an
    // audio engine already exists and has to be released on the way out.
    EXPECT_EQ(rig.mic->device->enginesAlive, 0) << "the microphone stays closed";
    EXPECT_EQ(rig.mic->prompts + rig.recognition->prompts, 0) << "nobody is asked for a recording that cannot be";
    EXPECT_FALSE(rig.mic->device->tap) << "no tap is left behind";
    EXPECT_FALSE(rig.play(1024));
    // A stop with no recording behind it still calls back, once, with empty text and no error, so
    // a caller never waits for a start that failed.
    rig.stop();
    EXPECT_EQ(rig.stops, (std::vector<Stopped>{{"", std::nullopt}})) << "nothing was recorded";
  }
}

// A start that has to ask for permission fails even if the user agrees, with the code "prompted";
// recording begins with the next start. The builtin engine needs both permissions, while a batch
// engine gets by with the microphone, so a refused speech prompt still counts as "prompted" there.
TEST(SpeechEngineStart, APermissionPromptAnswersButNeverRecords) {
  using S = AuthorizationStatus;
  struct Case {
    SpeechEngine engine;
    // The first two are the statuses before the start, the last two what the fakes switch to once
    // they are asked.
    S speech, microphone, speechAfter, microphoneAfter;
    std::string code;
  };
  const std::vector<Case> cases{
      {SpeechEngine::builtin, S::NotDetermined, S::NotDetermined, S::Authorized, S::Authorized, "prompted"},
      {SpeechEngine::builtin, S::NotDetermined, S::Authorized, S::Denied, S::Authorized, "permission"},
      {SpeechEngine::builtin, S::Authorized, S::NotDetermined, S::Authorized, S::Denied, "permission"},
      {SpeechEngine::openai, S::NotDetermined, S::Authorized, S::Denied, S::Authorized, "prompted"},
      {SpeechEngine::openai, S::Denied, S::NotDetermined, S::Denied, S::Authorized, "prompted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(idOf(c.engine)) + " → " + c.code);
    SpeechRig rig;
    // Besides choosing the engine, this stores a key for a cloud engine; without one the start
    // would fail as "unavailable" before any prompt.
    if (c.engine != SpeechEngine::builtin) rig.useBatch(c.engine);
    rig.recognition->status = c.speech;
    rig.recognition->statusAfterPrompt = c.speechAfter;
    rig.mic->status = c.microphone;
    rig.mic->statusAfterPrompt = c.microphoneAfter;

    auto result = rig.start();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure->code, c.code);
    EXPECT_EQ(result.failure->message, c.code == "prompted" ? "Ready. Hold the mic to talk." : kPermission);
    // Both counts are 1 even in the rows where one of the two statuses was already settled: as
    // soon as either is undetermined, both are requested.
    EXPECT_EQ(rig.recognition->prompts, 1) << "speech is asked first, then the microphone";
    EXPECT_EQ(rig.mic->prompts, 1);
    EXPECT_EQ(rig.mic->device->tapsInstalled, 0);
    // By now the statuses are settled, so the second start goes straight to recording. In the
    // openai rows it does so with speech denied.
    if (c.code == "prompted") {
      EXPECT_TRUE(rig.start().ok()) << "the next start records";
      EXPECT_TRUE(rig.play(1024));
    }
  }
}

// Restricted is reported as "denied" and NotDetermined as "prompt". The locale ids are expected in
// alphabetical order, although they are handed to the fake in another.
TEST(SpeechEngineStart, PermissionStateMapsThePlatformStatuses) {
  SpeechRig rig;
  rig.recognition->status = AuthorizationStatus::Restricted;
  rig.mic->status = AuthorizationStatus::NotDetermined;
  auto state = QLSpeechEngine::permissionState();
  EXPECT_EQ(state.speech, "denied");
  EXPECT_EQ(state.microphone, "prompt");
  rig.recognition->supported = {"fr-FR", "de-DE", "en-US"};
  EXPECT_EQ(QLSpeechEngine::supportedLocaleIds(), (std::vector<std::string>{"de-DE", "en-US", "fr-FR"}));
}

TEST(SpeechEngineStop, StopCallersShareTheFinalTextAndTheFirstStopEndsTheAudio) {
  SpeechRig rig;
  rig.recognition->supported = {"en-US", "de-DE"};
  // Two configured locales would mean a different description; the argument to start narrows the
  // session to en-US alone.
  QLSpeechConfig::setLocales({"de-DE", "en-US"});
  auto started = rig.start("en-US");
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started.description, "en-US") << "the locale argument replaces the configured ones";

  ASSERT_TRUE(rig.play(1024));
  EXPECT_EQ(rig.task().takeFrames(), 1024u);
  rig.say("en-US", [](auto& t) { t.partial("hello"); });
  EXPECT_EQ(rig.partials, std::vector<std::string>{"hello"});

  rig.stop();
  // Still inside the builtin engine's grace time of 2 seconds, so the second stop finds the first
  // one waiting.
  rig.loop.advance(1.5);
  rig.stop();  // joins the first; does not restart the grace timeout
  bool ended = false;
  rig.task().takeFrames(&ended);
  EXPECT_TRUE(ended) << "the recogniser is told the audio is over";
  EXPECT_FALSE(rig.play(1024)) << "the microphone closes at the first stop";
  EXPECT_TRUE(rig.stops.empty());

  // One final result answers both waiting callers with the same text, without waiting for the
  // grace time to run out.
  rig.say("en-US", [](auto& t) { t.final("hello world", {{"hello", 0.4, 0.9}, {"world", 0.5, 0.8}}); });
  EXPECT_EQ(rig.stops, (std::vector<Stopped>{{"hello world", std::nullopt}, {"hello world", std::nullopt}}))
      << "the last lane's final result finishes at once";
  EXPECT_TRUE(rig.ended.empty()) << "a stopped recording does not report that it ended";
  // The text went to the callers who were waiting and is not kept, so a later stop gets an empty
  // one.
  rig.stop();
  EXPECT_EQ(rig.stops.back(), (Stopped{"", std::nullopt}));
}

// If the recogniser never sends a final result, the wait ends after a fixed time. The builtin
// engine then answers with the last partial text; a batch engine merely stops waiting for its
// preview and hands the recording to the transcriber.
TEST(SpeechEngineStop, GraceTimeoutFinishesWithWhatWasHeard) {
  struct Case {
    SpeechEngine engine;
    double grace;
  };
  for (const auto& c : std::vector<Case>{{SpeechEngine::builtin, 2.0}, {SpeechEngine::openai, 1.0}}) {
    SCOPED_TRACE(idOf(c.engine));
    SpeechRig rig;
    if (c.engine != SpeechEngine::builtin) rig.useBatch(c.engine);
    ASSERT_TRUE(rig.start().ok());
    rig.say("en-US", [](auto& t) { t.partial("half a sentence"); });
    rig.stop();
    rig.loop.advance(c.grace / 2);
    // Checks that joining does not move the deadline. For the builtin engine the stops come at 0
    // and 1.0 s and the finish at 2.0 s; a restarted timeout would end at 3.0 s.
    rig.stop();
    rig.loop.advance(c.grace / 2 - 0.01);
    EXPECT_TRUE(rig.stops.empty() && rig.transcriber->calls.empty());
    rig.loop.advance(0.01);
    if (c.engine == SpeechEngine::builtin) {
      EXPECT_EQ(rig.stops.size(), 2u);
      for (const auto& s : rig.stops) EXPECT_EQ(s, (Stopped{"half a sentence", std::nullopt}));
    } else {
      // No audio was played in this test, yet the transcriber is called: an empty recording is
      // passed on like any other.
      ASSERT_EQ(rig.transcriber->calls.size(), 1u);
      rig.transcriber->calls[0].completion(std::string("Half a sentence, transcribed."));
      rig.loop.runUntilIdle();
      EXPECT_EQ(rig.stops.size(), 2u);
      for (const auto& s : rig.stops) EXPECT_EQ(s, (Stopped{"Half a sentence, transcribed.", std::nullopt}));
    }
    rig.say("en-US", [](auto& t) { t.final("too late"); });
    EXPECT_EQ(rig.stops.size(), 2u) << "a result after the finish changes nothing";
  }
}

// A second start closes the first recording before it opens its own. Text heard so far goes to the
// stop caller if one is waiting, otherwise to onEnded with a reason, so it is delivered once and
// by one route.
TEST(SpeechEngineStart, StartingAgainEndsTheRunningRecordingFirst) {
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "while stopping" : "while recording");
    SpeechRig rig;
    ASSERT_TRUE(rig.start().ok());
    // Held on to here, because after the second start the recogniser returns the new recording's
    // task for this locale.
    auto first = rig.recognition->at("en-US")->task();
    rig.say("en-US", [](auto& t) { t.partial("first take"); });
    if (stopping) rig.stop();

    ASSERT_TRUE(rig.start().ok());
    EXPECT_TRUE(first->cancelled);
    if (stopping) {
      EXPECT_EQ(rig.stops, (std::vector<Stopped>{{"first take", std::nullopt}}));
      EXPECT_TRUE(rig.ended.empty()) << "its caller got the text";
    } else {
      EXPECT_EQ(rig.ended, (std::vector<Ended>{{"first take", "a new recording started"}}));
    }
    EXPECT_NE(rig.recognition->at("en-US")->task(), first);
    ASSERT_TRUE(rig.play(1024)) << "the new recording listens";
    EXPECT_EQ(first->takeFrames(), 0u);

    // Calls the old handler directly; rig.say would reach the new task. This is a recogniser that
    // still reports after its task was cancelled.
    first->handler(platform::RecognitionResult{"stale", false, {}}, std::nullopt);
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.partials, std::vector<std::string>{"first take"}) << "the old recording's events are dropped";

    // The "while stopping" pass already has the first take in here. Once cleared, both passes
    // expect the same single answer, which also shows that the first take is not handed to the
    // second recording's caller.
    rig.stops.clear();
    rig.stop();
    rig.say("en-US", [](auto& t) { t.final("second take"); });
    EXPECT_EQ(rig.stops, (std::vector<Stopped>{{"second take", std::nullopt}}));
  }
}

// Cancel is the one way out that throws the text away: a waiting stop is answered at once with an
// empty text and no error, even though a partial result had been heard.
TEST(SpeechEngineCancel, CancelDiscardsTheTextAndAnswersWaitingStops) {
  for (SpeechEngine engine : {SpeechEngine::builtin, SpeechEngine::openai}) {
    SCOPED_TRACE(idOf(engine));
    SpeechRig rig;
    if (engine != SpeechEngine::builtin) rig.useBatch(engine);
    ASSERT_TRUE(rig.start().ok());
    rig.play(1024);
    rig.say("en-US", [](auto& t) { t.partial("never mind"); });
    rig.stop();
    rig.cancel();
    EXPECT_EQ(rig.stops, (std::vector<Stopped>{{"", std::nullopt}}));
    EXPECT_TRUE(rig.transcriber->calls.empty()) << "no batch transcription runs";
    EXPECT_EQ(rig.transcribing, 0);
    EXPECT_TRUE(rig.ended.empty());
    EXPECT_EQ(rig.mic->device->enginesAlive, 0);
    // Three seconds is longer than both grace times, 2 s and 1 s, so a timer that survived the
    // cancel would fire before the last stop asks.
    rig.loop.advance(3);
    rig.stop();
    EXPECT_EQ(rig.stops.back(), (Stopped{"", std::nullopt}));
  }
}

TEST(SpeechEngineBatch, TheWholeRecordingGoesToTheTranscriberWithTheSessionLocales) {
  SpeechRig rig;
  rig.useBatch(SpeechEngine::gemini);
  rig.recognition->supported = {"en-US", "de-DE"};
  // The configured order puts de-DE first, the reverse of the recogniser's list, so the preview
  // locale below shows that the configuration decides.
  QLSpeechConfig::setLocales({"de-DE", "en-US"});
  rig.mic->device->format = {48000, 2};
  auto started = rig.start();
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started.description, "gemini (preview de-DE)");
  EXPECT_FALSE(rig.recognition->at("en-US")->task()) << "one preview lane, for the first locale only";

  // 30 × 1024 = 30720 frames, and a third of that is the 10240 samples expected below. The two
  // channels do not double the count.
  for (int i = 0; i < 30; ++i) rig.play(1024);  // 0.64 s at 48 kHz
  rig.say("de-DE", [](auto& t) { t.partial("hallo"); });
  rig.stop();
  // The preview's final result ends the wait and starts the transcription. Its text is a fallback
  // and gives way to the service's answer at the end.
  rig.say("de-DE", [](auto& t) { t.final("hallo welt"); });

  ASSERT_EQ(rig.transcriber->calls.size(), 1u);
  const auto& call = rig.transcriber->calls[0];
  EXPECT_EQ(call.engine, "gemini");
  EXPECT_EQ(call.samples.size(), 10240u) << "every 1024 input frames add a third of that at 16 kHz";
  EXPECT_EQ(call.languages, (std::vector<std::string>{"de-DE", "en-US"}));
  EXPECT_EQ(rig.transcribing, 1);
  EXPECT_TRUE(rig.stops.empty());
  call.completion(std::string("Hallo Welt."));
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.stops, (std::vector<Stopped>{{"Hallo Welt.", std::nullopt}}));
}

// Text from the service wins if there is any. An empty answer falls back to the preview silently,
// a failure falls back with the error and a note about it, and a failure without preview text
// leaves just the error.
TEST(SpeechEngineBatch, ThePreviewTextStandsInForAnEmptyOrFailedTranscription) {
  struct Case {
    std::string preview;
    Result<std::string> transcribed;
    Stopped expected;
  };
  const std::vector<Case> cases{
      {"hello there", std::string("Hello there."), {"Hello there.", std::nullopt}},
      {"hello there", std::string(""), {"hello there", std::nullopt}},
      {"hello there",
       QLTranscribeError{"The service is busy."},
       {"hello there", "The service is busy. Kept the live text instead."}},
      {"", QLTranscribeError{"The service is busy."}, {"", "The service is busy."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preview);
    SpeechRig rig;
    rig.useBatch();
    ASSERT_TRUE(rig.start().ok());
    rig.play(1024);
    if (!c.preview.empty()) rig.say("en-US", [&](auto& t) { t.partial(c.preview); });
    rig.stop();
    // Sent even when the preview is empty, because a final result is what ends the wait; otherwise
    // the row would have to run out the grace time.
    rig.say("en-US", [&](auto& t) { t.final(c.preview); });
    ASSERT_EQ(rig.transcriber->calls.size(), 1u);
    rig.transcriber->calls[0].completion(c.transcribed);
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.stops, (std::vector<Stopped>{c.expected}));
  }
}

TEST(SpeechEngineBatch, AKeptRecordingIsOnDiskWhileItIsTranscribedAndNamedToTheStopCaller) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    SpeechRig rig;
    // Set before the start, so that it applies to the whole recording.
    rig.engine->keepRecordings = keep;
    rig.useBatch();
    rig.mic->device->format = {16000, 1};
    ASSERT_TRUE(rig.start().ok());
    rig.play(1600, 0.5f);
    rig.stop();
    rig.loop.advance(1.1);  // the preview lane's grace time
    ASSERT_EQ(rig.transcriber->calls.size(), 1u);

    // Copied now, before the service answers, so that the check at the end can compare the folder
    // with this earlier state.
    const auto onDisk = rig.pending->leftOver();  // the service has not answered yet
    ASSERT_EQ(onDisk.size(), keep ? 1u : 0u);
    if (keep) {
      std::ifstream in(onDisk[0], std::ios::binary);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(wav, base::wav(rig.transcriber->calls[0].samples));
    }
    rig.transcriber->calls[0].completion(QLTranscribeError{"The request timed out."});
    rig.loop.runUntilIdle();
    // The path reaches the stop caller even though the transcription failed, which is when the
    // audio is needed most. Without keeping, the path is empty.
    EXPECT_EQ(rig.recordings, std::vector<std::filesystem::path>{keep ? onDisk[0] : std::filesystem::path()});
    EXPECT_EQ(rig.pending->leftOver().size(), onDisk.size()) << "only the caller lets it go";
  }
}

TEST(SpeechEngineBatch, WhisperTranscribesWithTheConfiguredModelOnceItIsDownloaded) {
  SpeechRig rig;
  rig.useBatch(SpeechEngine::whisper);
  QLSpeechConfig::setWhisperModel("base");
  const auto& model = *QLWhisper::model("base");
  { std::ofstream(QLWhisper::path(model)); }
  // One byte short of the full size, the nearest a broken download can come to a complete one.
  std::filesystem::resize_file(QLWhisper::path(model), model.bytes - 1);
  EXPECT_FALSE(rig.start().ok()) << "a partial file is not a downloaded model";

  std::filesystem::resize_file(QLWhisper::path(model), model.bytes);
  QLSpeechConfig::setLocales({"fr-FR"});
  // For the builtin engine this would be a failed start; a batch engine starts anyway, and its
  // description carries no preview locale.
  rig.recognition->supported.clear();  // no recogniser: no preview lane
  auto started = rig.start();
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started.description, "whisper");
  rig.play(4800);
  rig.stop();
  ASSERT_EQ(rig.transcriber->calls.size(), 1u) << "no lane to wait for: the recording finishes at once";
  EXPECT_EQ(rig.transcriber->calls[0].modelKey, "base");
  EXPECT_EQ(rig.transcriber->calls[0].languages, std::vector<std::string>{"fr-FR"});
  EXPECT_EQ(rig.transcriber->calls[0].samples.size(), 1600u);
}

// Speech permission affects just the live preview of a batch engine. Level metering and the stored
// audio come from the microphone and go on without it.
TEST(SpeechEngineBatch, WithoutSpeechPermissionABatchEngineStillRecordsAndMeters) {
  SpeechRig rig;
  rig.useBatch();
  rig.recognition->status = AuthorizationStatus::Denied;
  auto started = rig.start();
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started.description, "openai");
  EXPECT_TRUE(rig.recognition->made.empty()) << "no preview lane";
  rig.play(1024, 0.5f);
  EXPECT_EQ(rig.levels.size(), 1u);
  rig.stop();
  ASSERT_EQ(rig.transcriber->calls.size(), 1u);
  // 1024 / 3 is 341.33, rounded up to 342. The rounding is not repeated per buffer: the 30-buffer
  // test expects exactly 10240, not 30 × 342 = 10260.
  EXPECT_EQ(rig.transcriber->calls[0].samples.size(), 342u);
  EXPECT_TRUE(rig.partials.empty());
}

// Past 15 minutes the recording ends by itself; whoever asks next gets the
// transcription of what was kept, while it runs or after it finished.
TEST(SpeechEngineBatch, TheFifteenMinuteLimitEndsTheRecordingAndParksItsTranscription) {
  for (bool askWhileTranscribing : {true, false}) {
    SCOPED_TRACE(askWhileTranscribing ? "stop while transcribing" : "stop afterwards");
    SpeechRig rig;
    rig.useBatch();
    // At 16 kHz mono each frame is one stored sample, so the cap of 15 × 60 × 16000 = 14,400,000
    // samples can be compared with the frames played.
    rig.mic->device->format = {16000, 1};
    rig.recognition->status = AuthorizationStatus::Denied;  // keep it to the store
    ASSERT_TRUE(rig.start().ok());

    rig.play(5'000'000);
    rig.play(5'000'000);
    rig.play(5'000'000);  // 10 000 000 < cap: still stored, passing it by less than one buffer
    EXPECT_TRUE(rig.transcriber->calls.empty());
    // Uses the fake directly because rig.play would also run the loop: the microphone would then
    // be closed before the second buffer arrived, and a limit posted twice would go unnoticed.
    rig.mic->play(16);
    rig.mic->play(16);  // the limit is posted once
    rig.loop.runUntilIdle();

    ASSERT_EQ(rig.transcriber->calls.size(), 1u);
    // The two buffers of 16 frames triggered the limit but were not stored, or there would be
    // 15,000,032 samples.
    EXPECT_EQ(rig.transcriber->calls[0].samples.size(), 15'000'000u);
    EXPECT_FALSE(rig.play(1024)) << "the microphone is closed";
    EXPECT_TRUE(rig.ended.empty()) << "ended is reported with the transcription";

    if (askWhileTranscribing) rig.stop();
    EXPECT_TRUE(rig.stops.empty());
    ASSERT_TRUE(rig.start().ok()) << "a new recording may start meanwhile";
    // Cancelling the new recording touches neither the parked transcription nor the caller already
    // waiting for it.
    rig.cancel();
    rig.transcriber->calls[0].completion(std::string("fifteen minutes of talk"));
    rig.loop.runUntilIdle();
    EXPECT_EQ(rig.ended, (std::vector<Ended>{{"fifteen minutes of talk", "the 15-minute limit of one recording"}}));
    // Both passes make two stops in all and expect the same answers: the first claims the parked
    // text, the second finds it gone. onEnded reports the text in either case.
    if (!askWhileTranscribing) rig.stop();
    rig.stop();
    EXPECT_EQ(rig.stops, (std::vector<Stopped>{{"fifteen minutes of talk", std::nullopt}, {"", std::nullopt}}));
  }
}

}  // namespace
