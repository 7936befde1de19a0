// Which recogniser serves the user's languages, how lanes are made, how a lane chains
// segments (restarts, quick failures, the server fallback, dropping a
// secondary language) and which lane's text wins.

#include <gtest/gtest.h>

#include <map>

#include "platform/locale_environment.h"
#include "transcribe/transcriber.h"

#include "speech_rig.h"

namespace {

using Stopped = SpeechRig::Stopped;
using Ended = SpeechRig::Ended;

// Gives the failure message in place of the locales, so one expected string per case covers both
// outcomes.
std::string join(const Result<std::vector<std::shared_ptr<QLSpeechEngine::Lane>>>& lanes) {
  if (!lanes) return lanes.error().message;
  std::string out;
  for (const auto& lane : lanes.value()) out += (out.empty() ? "" : ",") + lane->recognizer->locale();
  return out;
}

// Dictation and whole recordings (files, the command line, live mode, the
// video watcher) choose the model by one rule: the settings' languages, then
// the locale environment's, each exact then in another region; the first
// installed model when no language is named at all; a clear failure naming
// the languages otherwise.
TEST(RecognitionLanes, DictationAndRecordingsChooseTheSameModelForTheUsersLanguages) {
  const std::string noModel = "On-device speech recognition has no model for ";
  struct Case {
    std::vector<std::string> settings;
    std::map<std::string, std::string> environment;
    std::vector<std::string> installed;
    std::string expected;  // the model, or the failure message
  };
  // Where several regions of a language are installed, list order alone does not decide: en-AU
  // takes en-US although en-GB comes first, and pt takes pt-PT over pt-BR, while fr-BE takes
  // fr-CA, the first listed. English also serves as the last resort for a named language without a
  // model, so the failure rows install no English model.
  const std::vector<Case> cases{
      {{}, {{"LANG", "C.UTF-8"}}, {"en-US"}, "en-US"},
      {{}, {}, {"en-US"}, "en-US"},
      {{}, {{"LANG", "POSIX"}}, {"de-DE", "en-US"}, "en-US"},
      {{}, {{"LANG", "POSIX"}}, {"de-DE", "fr-FR"}, "de-DE"},
      {{}, {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {"en-US"}, "en-US"},
      {{}, {{"LANG", "en_GB.UTF-8"}}, {"en-US"}, "en-US"},
      {{}, {{"LANG", "en_AU.UTF-8"}}, {"en-GB", "en-IN", "en-US"}, "en-US"},
      {{}, {{"LANG", "en_GB.UTF-8"}}, {"en-GB", "en-US"}, "en-GB"},
      {{}, {{"LC_MESSAGES", "fr_CA.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"en-US", "fr-FR"}, "fr-FR"},
      {{}, {{"LANG", "de_AT.UTF-8"}, {"LANGUAGE", "de_AT:de:en"}}, {"en-US"}, "en-US"},
      {{}, {{"LANG", "de_AT.UTF-8"}}, {"en-US"}, "en-US"},  // English last
      {{}, {{"LANG", "de_AT.UTF-8"}}, {"fr-FR"}, noModel + "German (de-AT); installed: fr-FR."},
      {{"de-DE"}, {{"LANG", "en_GB.UTF-8"}}, {"en-US", "de-DE"}, "de-DE"},
      {{"de_CH"}, {{"LANG", "C.UTF-8"}}, {"en-US", "de-DE"}, "de-DE"},
      {{"pt"}, {{"LANG", "C.UTF-8"}}, {"pt-BR", "pt-PT"}, "pt-PT"},
      {{"fr-BE"}, {{"LANG", "C.UTF-8"}}, {"fr-CA", "fr-CH"}, "fr-CA"},
      {{"ja-JP", "de-DE"}, {{"LANG", "C.UTF-8"}}, {"en-US", "de-DE"}, "de-DE"},
      {{"fr-FR"}, {{"LANG", "en_GB.UTF-8"}}, {"en-US", "de-DE"}, "en-US"},
      {{"fr-FR"}, {{"LANG", "C.UTF-8"}}, {"en-US"}, "en-US"},
      {{"fr-FR"}, {{"LANG", "C.UTF-8"}}, {"de-DE"}, noModel + "French (fr-FR); installed: de-DE."},
      {{"fr-FR", "it"},
       {{"LANG", "de_DE.UTF-8"}},
       {"es-ES", "pt-PT"},
       noModel + "French (fr-FR), Italian (it) or German (de-DE); installed: es-ES, pt-PT."},
      {{"xx-YY"}, {}, {"en-US"}, "en-US"},
      {{"xx-YY"}, {}, {"de-DE"}, noModel + "xx-YY; installed: de-DE."},
      {{},
       {{"LANG", "C.UTF-8"}},
       {},
       "On-device speech recognition has no model installed (sudo apt install pocketsphinx-en-us)."},
  };
  for (const auto& c : cases) {
    std::string environment;
    for (const auto& [name, value] : c.environment) environment += name + "=" + value + " ";
    SCOPED_TRACE(::testing::PrintToString(c.settings) + " " + environment + "→ " + c.expected);
    SpeechRig rig;
    rig.recognition->supported = c.installed;
    // The lookup reads the case's own map, so the variables of the machine running the test play
    // no part. A null pointer means the variable is unset; the other pointers stay valid because
    // the case table outlives the loop body.
    rig.recognition->preferred = platform::environmentLanguages([&](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    QLSpeechConfig::setEngine(SpeechEngine::builtin);
    QLSpeechConfig::setLocales(c.settings);
    // A locale such as en-US has no space and each failure message has some, so a space tells the
    // two kinds of expectation apart.
    const bool chosen = c.expected.find(' ') == std::string::npos;

    auto started = rig.start();
    if (chosen) {
      // The description lists the lanes' locales separated by commas, and only the first is
      // compared: "en-US,de-DE" counts as en-US. Without a comma, find returns npos and substr
      // keeps the whole string.
      EXPECT_EQ(started.description.substr(0, started.description.find(',')), c.expected) << "dictation";
    } else {
      EXPECT_EQ(started.failure, (QLSpeechEngine::Failure{"unavailable", c.expected})) << "dictation";
    }
    // Dictation has to be over and its recognizers forgotten before the recording starts, because
    // heardBy below must reflect the recording's choice alone.
    rig.cancel();
    rig.recognition->forgetRecognizers();

    std::optional<Result<std::string>> outcome;
    // The result arrives through the callback, so outcome stays empty until the loop has run. The
    // audio is 1600 zero samples; only the choice of model matters here.
    Transcriber::transcribe(std::vector<float>(1600), std::nullopt, nullptr,
                            [&](Result<std::string> r) { outcome = std::move(r); });
    rig.loop.runUntilIdle();
    // Joins the names of all models that were given a task, so a recording sent to two models
    // fails the comparison as surely as one sent to the wrong model.
    std::string heardBy;
    for (const auto& [model, recognizer] : rig.recognition->made)
      if (!recognizer->tasks.empty()) heardBy += model;
    if (chosen) {
      EXPECT_EQ(heardBy, c.expected) << "recording";
    } else {
      // An assertion rather than an expectation, since the next line dereferences outcome and
      // reads its error.
      ASSERT_TRUE(outcome && !outcome->ok()) << "recording";
      EXPECT_EQ(outcome->error().message, c.expected) << "recording";
    }
  }
}

TEST(RecognitionLanes, MakeLanesKeepsOneLanePerRecognizerUpToTheMaximum) {
  struct Case {
    std::vector<std::string> locales;
    std::size_t max;
    std::string expected;
  };
  // Duplicates are judged by the recognizer a locale leads to, not by its spelling: en_US and
  // en-US share one, and de-AT falls to the de-DE model, so de-AT, de-DE, it-IT give two lanes. An
  // empty list still gives one lane, and only when no lane is left does the call fail.
  const std::vector<Case> cases{
      {{"en-US", "de-DE", "fr-FR", "it-IT"}, 3, "en-US,de-DE,fr-FR"},
      {{"en_US", "en-US"}, 3, "en-US"},
      {{"de-AT", "de-DE", "it-IT"}, 3, "de-DE,it-IT"},
      {{"xx-YY", "fr-FR"}, 3, "fr-FR"},  // no model for xx: not given another language's
      {{}, 3, "en-US"},
      {{"de-DE", "fr-FR"}, 1, "de-DE"},
      {{"es-ES", "fr-FR"}, 3, "fr-FR"},  // es-ES is not available right now
      {{"es-MX"}, 3, "On-device speech recognition is not available for this language right now."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    SpeechRig rig;
    rig.recognition->supported = {"en-US", "de-DE", "fr-FR", "it-IT", "es-ES"};
    // The model stays in the supported list but cannot be used, which sets it apart from a
    // language without a model: es-MX leads to es-ES and so gets the "right now" message.
    rig.recognition->at("es-ES")->available = false;
    EXPECT_EQ(join(QLSpeechEngine::makeLanes(c.locales, c.max)), c.expected);
  }
}

TEST(RecognitionLanes, PrepareRecognizersAsksForTheRecognizersOfTheNextRecording) {
  struct Case {
    SpeechEngine engine;
    platform::AuthorizationStatus status;
    std::string expected;  // the locales asked for
  };
  const std::vector<Case> cases{
      {SpeechEngine::builtin, platform::AuthorizationStatus::Authorized, "de-DE,fr-FR"},
      {SpeechEngine::whisper, platform::AuthorizationStatus::Authorized, "de-DE"},  // the preview lane only
      {SpeechEngine::builtin, platform::AuthorizationStatus::Denied, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(idOf(c.engine)) + " → " + c.expected);
    SpeechRig rig;
    rig.recognition->supported = {"en-US", "de-DE", "fr-FR"};
    rig.recognition->status = c.status;
    QLSpeechConfig::setEngine(c.engine);
    QLSpeechConfig::setLocales({"de-DE", "fr-FR"});
    QLSpeechEngine::prepareRecognizers();
    std::string asked;
    // The call is judged by which recognizers exist afterwards. Without authorization there must
    // be none, even though both languages have a model.
    for (const auto& [locale, recognizer] : rig.recognition->made) asked += (asked.empty() ? "" : ",") + locale;
    EXPECT_EQ(asked, c.expected);
  }
}

TEST(RecognitionLanes, SegmentsRestartOnTheSameAudioAndJoinTheirText) {
  SpeechRig rig;
  ASSERT_TRUE(rig.start().ok());
  // Kept so that the test can compare it with the next segment's task and later deliver a result
  // through its handler after it has ended.
  auto first = rig.recognition->at("en-US")->task();
  EXPECT_TRUE(first->request->shouldReportPartialResults);
  EXPECT_EQ(first->request->taskHint, platform::RecognitionRequest::TaskHint::Dictation);
  EXPECT_TRUE(first->request->requiresOnDeviceRecognition);
  EXPECT_TRUE(first->request->addsPunctuation);

  rig.say("en-US", [](auto& t) { t.partial("first"); });
  rig.say("en-US", [](auto& t) { t.final("first part"); });
  auto second = rig.recognition->at("en-US")->task();
  ASSERT_NE(second, first) << "a final result starts the next segment";
  rig.play(1024);
  EXPECT_EQ(first->takeFrames(), 0u);
  EXPECT_EQ(second->takeFrames(), 1024u) << "audio now goes to the new segment";

  rig.say("en-US", [](auto& t) { t.partial("second"); });
  // Five seconds is well past the 1.5 s limit for a quick failure, so the error below restarts the
  // lane instead of counting towards its end.
  rig.loop.advance(5);
  rig.say("en-US", [](auto& t) { t.fail("Recognition request was canceled"); });  // slow failure: a restart
  rig.say("en-US", [](auto& t) { t.partial("third"); });
  first->handler(platform::RecognitionResult{"late", true, {}}, std::nullopt);  // an earlier segment's result
  rig.loop.runUntilIdle();
  // A final result replaces its own segment's partial text, so "first" becomes "first part". The
  // failed segment had no final result, so its partial "second" is kept and "third" is added after
  // it. The late result must leave no trace.
  EXPECT_EQ(rig.partials,
            (std::vector<std::string>{"first", "first part", "first part second", "first part second third"}));

  rig.stop();
  rig.say("en-US", [](auto& t) { t.final("third part"); });
  EXPECT_EQ(rig.stops, (std::vector<Stopped>{{"first part second third part", std::nullopt}}));
  // One segment ended by a final result, one by the failure and one by stop; the final result
  // after stop must not open a fourth.
  EXPECT_EQ(rig.recognition->at("en-US")->tasks.size(), 3u);
}

// A segment that fails within 1.5 s before hearing anything falls back from
// on-device to server recognition once, restarts once (not after an earlier
// restart), and otherwise ends the lane; with every lane ended the recording
// ends by itself, the error as its reason, its text parked for the next stop.
TEST(RecognitionLanes, QuickFailuresFallBackToTheServerOnceThenEndTheLane) {
  struct Case {
    bool onDevice;
    bool heardBefore;                    // a segment with text ended normally first
    std::vector<bool> requiresOnDevice;  // of each failing segment's request
  };
  // In the first row the on-device segment fails, its server replacement fails and uses up the one
  // restart, and the third failure ends the lane. Earlier text means the restart is already spent,
  // so each of the last two rows has one segment fewer than its counterpart above.
  const std::vector<Case> cases{
      {true, false, {true, false, false}},
      {false, false, {false, false}},
      {true, true, {true, false}},
      {false, true, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.onDevice ? "on-device" : "server") + (c.heardBefore ? ", after text" : ""));
    SpeechRig rig;
    rig.recognition->at("en-US")->onDevice = c.onDevice;
    ASSERT_TRUE(rig.start().ok());
    if (c.heardBefore) {
      rig.say("en-US", [](auto& t) { t.partial("so"); });
      rig.loop.advance(3);
      rig.say("en-US", [](auto& t) { t.final("so"); });
    }
    auto& tasks = rig.recognition->at("en-US")->tasks;
    // Index of the segment now listening, the first one that will fail: 0 on a fresh lane, 1 when
    // a segment with text ended before it.
    const std::size_t first = tasks.size() - 1;
    for (std::size_t i = 0; i < c.requiresOnDevice.size(); ++i) {
      // Just under the 1.5 s limit, and counted afresh for each segment: the second failure comes
      // 2.8 s into the lane and is still quick.
      rig.loop.advance(1.4);
      rig.say("en-US", [](auto& t) { t.fail("Siri and Dictation are disabled"); });
    }
    // The last failure must not start another segment. With first at 1 and two failures, for
    // example, there are three tasks in all.
    ASSERT_EQ(tasks.size(), first + c.requiresOnDevice.size());
    std::vector<bool> flags;
    for (std::size_t i = first; i < tasks.size(); ++i) flags.push_back(tasks[i]->request->requiresOnDeviceRecognition);
    EXPECT_EQ(flags, c.requiresOnDevice);

    const std::string text = c.heardBefore ? "so" : "";
    EXPECT_EQ(rig.ended, (std::vector<Ended>{{text, "Siri and Dictation are disabled"}}));
    EXPECT_FALSE(rig.play(1024)) << "the recording has ended";
    // Stopping twice shows that the parked text is handed over and then cleared: the first stop
    // gets it, the second gets an empty string.
    rig.stop();
    rig.stop();
    EXPECT_EQ(rig.stops, (std::vector<Stopped>{{text, std::nullopt}, {"", std::nullopt}}))
        << "the next stop takes the parked text, once";
  }
}

TEST(RecognitionLanes, ALaneRestartsSixtyTimesAndEndsAtTheSixtyFirstSegmentEnd) {
  {
    SpeechRig rig;
    ASSERT_TRUE(rig.start().ok());
    // The first segment plus sixty restarts make 61 segments, so the 61st failure finds no restart
    // left and ends the lane. The task count would be 62 if the limit were one higher.
    for (int i = 0; i < 61; ++i) {
      rig.loop.advance(1.6);  // not quick
      rig.say("en-US", [](auto& t) { t.fail("Retry"); });
    }
    const auto& tasks = rig.recognition->at("en-US")->tasks;
    EXPECT_EQ(tasks.size(), 61u);
    EXPECT_TRUE(std::all_of(tasks.begin(), tasks.end(), [](auto& t) {
      return t->request->requiresOnDeviceRecognition;
    })) << "only a quick failure falls back to the server";
    EXPECT_EQ(rig.ended, (std::vector<Ended>{{"", "Retry"}}));
  }

  SpeechRig quiet;
  ASSERT_TRUE(quiet.start().ok());
  // No time has passed and nothing was heard, so only the missing error separates this from a
  // quick failure.
  quiet.recognition->at("en-US")->tasks.front()->final("");
  quiet.loop.runUntilIdle();
  EXPECT_TRUE(quiet.ended.empty()) << "a final result without an error restarts even when quick";
  EXPECT_EQ(quiet.recognition->at("en-US")->tasks.size(), 2u);
}

TEST(RecognitionLanes, ASecondaryLanguageThatFailsAtOnceIsDroppedQuietly) {
  {
    SpeechRig rig;
    rig.recognition->supported = {"en-US", "de-DE"};
    QLSpeechConfig::setLocales({"en-US", "de-DE"});
    auto started = rig.start();
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started.description, "en-US,de-DE");

    // The same immediate failure would send a first language to the server; a secondary one ends
    // here, and the recording carries on with en-US.
    rig.say("de-DE", [](auto& t) { t.fail("Language not supported on device"); });
    EXPECT_EQ(rig.recognition->at("de-DE")->tasks.size(), 1u) << "no fallback and no restart for it";
    EXPECT_TRUE(rig.ended.empty());
    rig.play(1024);
    EXPECT_EQ(rig.task("de-DE").takeFrames(), 0u) << "the dropped lane takes no more audio";
    EXPECT_EQ(rig.task("en-US").takeFrames(), 1024u);
  }

  // Once the first lane has ended too, nothing listens any more: the recording ends.
  SpeechRig both;
  both.recognition->supported = {"en-US", "de-DE"};
  // Without on-device recognition there is no server fallback to go through, so the first quick
  // failure uses the restart and the second ends the lane.
  both.recognition->at("en-US")->onDevice = false;
  QLSpeechConfig::setLocales({"en-US", "de-DE"});
  ASSERT_TRUE(both.start().ok());
  both.say("en-US", [](auto& t) { t.fail("No network"); });
  EXPECT_EQ(both.recognition->at("en-US")->tasks.size(), 2u) << "the first language is never dropped: it restarts";
  both.say("en-US", [](auto& t) { t.fail("No network"); });
  // The first language's lane is over, but de-DE still listens, so the recording must go on.
  EXPECT_TRUE(both.ended.empty());
  both.say("de-DE", [](auto& t) { t.fail("Language not supported on device"); });
  // The reason comes from the lane that ended last, not from the first language's earlier "No
  // network".
  EXPECT_EQ(both.ended, (std::vector<Ended>{{"", "Language not supported on device"}}));
}

TEST(RecognitionLanes, TheLaneWithTheBestAverageConfidenceWinsAndTiesGoToTheFirst) {
  using Segments = std::vector<platform::TranscriptionSegment>;
  struct Case {
    std::string name;
    std::optional<Segments> first;   // de-DE; none: partial text only
    std::optional<Segments> second;  // en-US
    std::string expected;
  };
  const Segments sure{{"w", 1.0, 0.9}};
  const Segments unsure{{"w", 1.0, 0.6}};
  // In the duration row de-DE averages (3 × 0.7 + 1 × 0.1) / 4 = 0.55 and en-US (1 × 0.9 + 3 ×
  // 0.4) / 4 = 0.525, so de-DE wins; plain averages of 0.4 and 0.65 would pick en-US. In the
  // zero-length row the single word, weighed at 0.05 s, keeps its average of 1.0 and beats 0.9.
  const std::vector<Case> cases{
      {"higher average wins", unsure, sure, "english"},
      {"lower average loses", sure, unsure, "deutsch"},
      {"equal averages pick the first locale", sure, sure, "deutsch"},
      {"weighted by duration", Segments{{"a", 3.0, 0.7}, {"b", 1.0, 0.1}}, Segments{{"a", 1.0, 0.9}, {"b", 3.0, 0.4}},
       "deutsch"},
      {"a zero-length word still weighs 0.05 s", Segments{{"w", 1.0, 0.9}}, Segments{{"w", 0.0, 1.0}}, "english"},
      {"a lane with partial text only cannot be weighed", std::nullopt, sure, "deutsch"},
      {"the only lane with text", Segments{}, unsure, "english"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechRig rig;
    rig.recognition->supported = {"en-US", "de-DE"};
    QLSpeechConfig::setLocales({"de-DE", "en-US"});
    ASSERT_TRUE(rig.start().ok());
    // Only the case with an empty segment list skips this, leaving de-DE without any text. The
    // case with no list gets the partial text but no final result below.
    if (!c.first || !c.first->empty()) rig.say("de-DE", [](auto& t) { t.partial("deutsch"); });
    rig.say("en-US", [](auto& t) { t.partial("english"); });
    rig.stop();
    if (c.first) rig.say("de-DE", [&](auto& t) { t.final(c.first->empty() ? "" : "deutsch", *c.first); });
    rig.say("en-US", [&](auto& t) { t.final("english", *c.second); });
    // When de-DE never delivers a final result, stop has to give up waiting for it; two seconds
    // must be enough. In the other cases both final results are already in.
    rig.loop.advance(2);
    EXPECT_EQ(rig.stops, (std::vector<Stopped>{{c.expected, std::nullopt}}));
  }
}

TEST(RecognitionLanes, WhenEveryPreviewLaneIsDoneStopFinishesWithoutWaiting) {
  SpeechRig rig;
  rig.useBatch();
  // Makes two quick failures enough to finish the only preview lane: one restart, then the end.
  rig.recognition->at("en-US")->onDevice = false;
  ASSERT_TRUE(rig.start().ok());
  rig.say("en-US", [](auto& t) { t.fail("No speech detected"); });
  rig.say("en-US", [](auto& t) { t.fail("No speech detected"); });
  EXPECT_TRUE(rig.ended.empty()) << "a batch recording goes on without its preview";
  rig.play(1024);
  rig.stop();
  // The clock is not advanced after stop, so the call must already have been made. The assertion
  // also guards the index below.
  ASSERT_EQ(rig.transcriber->calls.size(), 1u) << "no grace timeout";
  // The 1024 frames played reach the transcriber as a third as many samples, rounded up: 1024 / 3
  // is 341.3, so 342. They were played after the preview had ended, which shows that audio is
  // still collected.
  EXPECT_EQ(rig.transcriber->calls[0].samples.size(), 342u);
}

}  // namespace
