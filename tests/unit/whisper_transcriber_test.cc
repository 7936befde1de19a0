/*
 * Runs the transcription logic against a scripted Whisper library and checks loading, the fallback
 * from GPU to CPU, language choice, queue order, releases and the text helpers. A request is
 * answered at once when the library or the model is missing; otherwise it is queued, and its
 * completion arrives once the loop or unloadBeforeExit lets the queue run. The fake logs loads,
 * passes, detections and frees, so tests can compare whole call sequences. The API table is
 * process-wide and has to be taken out again after each test.
 */
#include "whisper/whisper_transcriber.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/test_loop.h"
#include "fakes/fake_whisper_api.h"
#include "unit/whisper_test_support.h"
#include "whisper/whisper_downloader.h"
#include "whisper/whisper_models.h"

namespace {

using QLWhisper::kNotDownloadedMessage;

// Both keys must be in the catalogue, since the pointers are dereferenced unchecked.
const QLWhisper::Model& base() { return *QLWhisper::model("base"); }
const QLWhisper::Model& small() { return *QLWhisper::model("small"); }

// Base and small count as downloaded from the start, so a test that needs one missing has to spoil
// or delete its file.
class WhisperTranscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QLWhisper::setApi(fake.table());
    ScratchDataHome::place(base());
    ScratchDataHome::place(small());
  }
  void TearDown() override {
    // The table is process-wide while `fake` dies with the fixture, so it is taken out before the
    // members are destroyed.
    QLWhisper::setApi(nullptr);
    QLWhisper::Downloader::setShared(nullptr);
  }

  // Starts a transcription; its outcomes (there must be at most one) land in `outcomes`.
  void request(std::size_t samples, std::vector<std::string> languages = {"en-US"}, const std::string& key = "base") {
    // The samples are a constant level; the tests depend only on how many there are.
    QLWhisper::transcribe(std::vector<float>(samples, 0.1f), std::move(languages), key,
                          [this](Result<std::string> r) { outcomes.push_back(std::move(r)); });
  }
  // Clears earlier outcomes, queues one request and drains the loop, so the result is there on
  // return whether it came at once or through the queue.
  Result<std::string> transcribe(std::size_t samples, std::vector<std::string> languages = {"en-US"},
                                 const std::string& key = "base") {
    outcomes.clear();
    request(samples, std::move(languages), key);
    loop.runUntilIdle();
    EXPECT_EQ(outcomes.size(), 1u) << "a completion runs exactly once";
    // A lost completion becomes an ordinary failure here, because front() on an empty vector would
    // be undefined.
    return outcomes.empty() ? Result<std::string>::failure("no completion") : outcomes.front();
  }

  base::TestLoop loop;
  ScratchDataHome home;
  FakeWhisperApi fake;
  std::vector<Result<std::string>> outcomes;
};

// Folds a result into one string for comparison. The "ok: " prefix keeps a transcript apart from
// an error with the same text, and "ok: " alone means success with an empty transcript.
std::string messageOf(const Result<std::string>& r) { return r ? "ok: " + r.value() : r.error().message; }

TEST_F(WhisperTranscriberTest, MissingModelsAreReportedOnTheCallersThreadWithoutTouchingTheLibrary) {
  ScratchDataHome::place(small(), -1);  // one byte short: a broken download
  // Four ways to be missing share one message: a key in the wrong case, a key outside the
  // catalogue, a catalogue model without a file, and a file of the wrong size.
  for (std::string key : {"Small", "large-v2", "turbo", "small"}) {
    outcomes.clear();
    request(16000, {"en-US"}, key);
    ASSERT_EQ(outcomes.size(), 1u) << key << ": answered before transcribe returns";
    EXPECT_EQ(outcomes[0].error().message, kNotDownloadedMessage) << key;
  }
  // Draining the loop afterwards would bring out a second completion if one had been queued as
  // well.
  loop.runUntilIdle();
  EXPECT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(fake.log.empty());
}

TEST_F(WhisperTranscriberTest, TheModelIsLoadedEvenForRecordingsTooShortToDecode) {
  // At 16 kHz, 8000 samples are half a second: 7999 are skipped as a success without text, 8000
  // are decoded.
  EXPECT_EQ(messageOf(transcribe(7999)), "ok: ");
  // "silence" is logged once, ahead of the first load; later loads with the same table log only
  // their init.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"silence", "init gpu"})) << "loaded, but nothing decoded";
  EXPECT_EQ(fake.inits[0].path, QLWhisper::path(base()).string());

  EXPECT_EQ(messageOf(transcribe(8000)), "ok: Hello world.");
  ASSERT_EQ(fake.passes.size(), 1u);
  EXPECT_EQ(fake.passes[0].samples, 8000);

  // A load failure is still reported for a short recording.
  QLWhisper::setApi(fake.table());
  // Setting the table again has dropped the loaded context. Had it been kept, the request would
  // need no load and this failure could not show.
  fake.gpuLoads = fake.cpuLoads = false;
  EXPECT_EQ(messageOf(transcribe(10)), "The Whisper model could not be loaded (too little memory?).");
}

TEST_F(WhisperTranscriberTest, OnePassUsesExactlyTheAgreedParametersAndJoinsTheSegments) {
  // The missing segment is skipped and the tag removed. The white space around the tag collapses
  // to one space, and the line break after "world" becomes the space before "!".
  fake.segments = {std::string(" Hello"), std::nullopt, std::string(" [BLANK_AUDIO] world\n"), std::string("!")};
  EXPECT_EQ(messageOf(transcribe(16000, {"tr-TR"})), "ok: Hello world !");
  ASSERT_EQ(fake.passes.size(), 1u);
  const auto& o = fake.passes[0].options;
  int processors = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown, which is treated as one
  // processor.
  EXPECT_EQ(o.threads, QLWhisper::decodingThreads(processors > 0 ? processors : 1));
  EXPECT_FALSE(o.translate);
  EXPECT_TRUE(o.noContext);
  EXPECT_TRUE(o.noTimestamps);
  EXPECT_FALSE(o.printSpecial || o.printProgress || o.printRealtime || o.printTimestamps);
  EXPECT_EQ(o.language, "tr");
  EXPECT_FALSE(o.detectLanguage);
  EXPECT_TRUE(o.suppressNonSpeechTokens);
  EXPECT_EQ(fake.inits[0].flashAttn, true) << "the GPU attempt comes with flash attention";
}

TEST_F(WhisperTranscriberTest, TheLanguageIsForcedOrDetectedOnlyAmongTheConfiguredOnes) {
  // melCode and detectCode are what the fake's spectrogram and detector return, where a negative
  // value is a failure. `detected` tells whether the detector was called at all, not whether it
  // succeeded.
  struct Case {
    std::vector<std::string> languages;
    std::map<std::string, float> probabilities;
    int melCode;
    int detectCode;
    std::string language;
    bool detected;
  };
  // With no known code the pass gets "auto", and with one distinct code that code; neither runs
  // the detector. From two codes on, the most probable configured one wins and the first is the
  // fallback. In the last case nb and nn both become "no", so the choice is between no at 0.1 and
  // sv at 0.2. A failed spectrogram skips the detector, while a failed detector has already been
  // logged.
  const std::vector<Case> cases{
      {{}, {}, 0, 0, "auto", false},
      {{"xx-XX", "zz"}, {}, 0, 0, "auto", false},
      {{"en-US", "en_GB"}, {}, 0, 0, "en", false},
      {{"de-DE", "tr-TR"}, {{"de", 0.4f}, {"tr", 0.4f}}, 0, 0, "de", true},  // a tie keeps the earlier one
      {{"tr-TR", "de-DE"}, {{"de", 0.4f}, {"tr", 0.4f}}, 0, 0, "tr", true},
      {{"de-DE", "tr-TR"}, {{"de", 0.3f}, {"tr", 0.6f}}, 0, 0, "tr", true},
      {{"de-DE", "tr-TR"}, {{"en", 0.9f}, {"tr", 0.05f}}, 0, 0, "tr", true},  // never a language not asked for
      {{"de-DE", "tr-TR"}, {{"tr", 0.9f}}, -1, 0, "de", false},               // spectrogram failed
      {{"de-DE", "tr-TR"}, {{"tr", 0.9f}}, 0, -2, "de", true},                // detector failed
      {{"de-DE", "tr-TR"}, {}, 0, 0, "de", true},                             // all zero
      {{"nb-NO", "nn_NO", "sv-SE"}, {{"no", 0.1f}, {"sv", 0.2f}}, 0, 0, "sv", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.languages));
    // The fake lives through all cases, so old passes and log entries would spoil the count and
    // the search for "detect".
    fake.passes.clear();
    fake.log.clear();
    fake.probabilities = c.probabilities;
    fake.melCode = c.melCode;
    fake.detectCode = c.detectCode;
    ASSERT_TRUE(transcribe(16000, c.languages));
    ASSERT_EQ(fake.passes.size(), 1u);
    EXPECT_EQ(fake.passes[0].options.language, c.language);
    bool detected = std::find(fake.log.begin(), fake.log.end(), "detect") != fake.log.end();
    EXPECT_EQ(detected, c.detected);
  }
}

TEST_F(WhisperTranscriberTest, DetectionHearsTheFirstThirtySecondsAndThePassHearsEverything) {
  // 600000 samples are 37.5 seconds at 16 kHz; detection gets the first 480000, which are 30
  // seconds.
  ASSERT_TRUE(transcribe(600000, {"de-DE", "tr-TR"}));
  EXPECT_EQ(fake.melSamples, std::vector<int>{480000});
  EXPECT_EQ(fake.passes.at(0).samples, 600000);
}

TEST_F(WhisperTranscriberTest, AFailedGpuPassIsRetriedOnTheCpuWhichThenServesLaterRequests) {
  // Each pass takes the next code: the GPU pass fails with -6, its CPU retry succeeds, and -3 is
  // left for the second request.
  fake.passCodes = {-6, 0, -3};
  EXPECT_EQ(messageOf(transcribe(16000)), "ok: Hello world.");
  // "free" comes before "init cpu", so the GPU context is gone before its replacement takes up
  // memory.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"silence", "init gpu", "full", "free", "init cpu", "full"}));
  EXPECT_FALSE(fake.inits[1].flashAttn.has_value()) << "the CPU attempt keeps the library's default";

  // The CPU context stays; its own failure is final and carries the library's code.
  fake.log.clear();
  EXPECT_EQ(messageOf(transcribe(16000)), "Whisper could not transcribe this recording (code -3).");
  // A lone "full" means the CPU context was neither reloaded nor replaced by a new GPU attempt.
  EXPECT_EQ(fake.log, std::vector<std::string>{"full"});
}

TEST_F(WhisperTranscriberTest, WhenTheCpuReloadFailsTheFirstFailureStandsAndTheNextRequestStartsOver) {
  fake.passCodes = {-6};
  // The GPU context is already freed when the CPU load fails, so nothing stays loaded. The caller
  // still gets the pass's code -6 and not the message about loading.
  fake.cpuLoads = false;
  EXPECT_EQ(messageOf(transcribe(16000)), "Whisper could not transcribe this recording (code -6).");
  EXPECT_EQ(fake.live(), 0);

  fake.cpuLoads = true;
  fake.log.clear();
  EXPECT_TRUE(transcribe(16000));
  // The GPU is tried first again: a fallback that failed leaves no lasting preference for the CPU.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"init gpu", "full"}));
}

TEST_F(WhisperTranscriberTest, AContextLoadedOnTheCpuFromTheStartIsNotRetried) {
  // The failed GPU load falls back to the CPU within the same request, so the failed pass has no
  // other device left to try.
  fake.gpuLoads = false;
  fake.passCodes = {-2};
  EXPECT_EQ(messageOf(transcribe(16000)), "Whisper could not transcribe this recording (code -2).");
  EXPECT_EQ(fake.log, (std::vector<std::string>{"silence", "init gpu", "init cpu", "full"}));
}

TEST_F(WhisperTranscriberTest, TheContextIsReusedPerModelAndFreedBeforeAnotherLoads) {
  ASSERT_TRUE(transcribe(16000, {"en-US"}, "base"));
  ASSERT_TRUE(transcribe(16000, {"en-US"}, "base"));
  ASSERT_TRUE(transcribe(16000, {"en-US"}, "small"));
  // The second base request adds only "full". Changing to small logs "free" before "init gpu", so
  // two models are never held together.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"silence", "init gpu", "full", "full", "free", "init gpu", "full"}));
  EXPECT_EQ(fake.inits.back().path, QLWhisper::path(small()).string());
  EXPECT_EQ(fake.live(), 1);
}

TEST_F(WhisperTranscriberTest, RequestsRunOneAtATimeInOrderAndReleasesWaitForThem) {
  std::vector<std::string> order;
  // Returning to base after small would reveal a queue that grouped requests by model to save
  // loads.
  for (std::string key : {"base", "small", "base"}) {
    QLWhisper::transcribe(std::vector<float>(16000), {"en"}, key,
                          [&order, key](Result<std::string> r) { order.push_back(key + (r ? "" : " failed")); });
  }
  EXPECT_TRUE(order.empty()) << "nothing runs on the caller's thread";
  // The completions write to the local `order`, so they must have run before the test returns;
  // this call sees to that without running the loop.
  QLWhisper::unloadBeforeExit();  // the app's termination: waits for the queue up to the release
  EXPECT_EQ(order, (std::vector<std::string>{"base", "small", "base"}));
  EXPECT_EQ(fake.live(), 0);
}

TEST_F(WhisperTranscriberTest, ReleasesFreeTheContextOnTheQueue) {
  ASSERT_TRUE(transcribe(16000, {"en"}, "base"));
  QLWhisper::unloadIfLoaded("small");
  // The queue is drained before the count is read, so a release that was merely pending cannot
  // pass for one that was ignored.
  loop.runUntilIdle();
  EXPECT_EQ(fake.live(), 1) << "another model's release leaves this one";
  QLWhisper::unloadIfLoaded("base");
  EXPECT_EQ(fake.live(), 1) << "not on the caller's thread";
  loop.runUntilIdle();
  EXPECT_EQ(fake.live(), 0);

  ASSERT_TRUE(transcribe(16000, {"en"}, "base"));
  // The count covers the whole test: one load before the release and one after it.
  EXPECT_EQ(fake.inits.size(), 2u) << "loaded again after the release";
  // Unlike unloadIfLoaded, this takes no key and releases whichever model is loaded.
  QLWhisper::unload();
  loop.runUntilIdle();
  EXPECT_EQ(fake.live(), 0);
}

TEST_F(WhisperTranscriberTest, DeletingTheLoadedModelReleasesItAndItCountsAsMissingAfterwards) {
  ASSERT_TRUE(transcribe(16000, {"en"}, "base"));
  // Removes the file of a model that is not loaded, so the base context has to survive.
  QLWhisper::deleteModel("small");
  loop.runUntilIdle();
  EXPECT_EQ(fake.live(), 1);
  EXPECT_FALSE(QLWhisper::isDownloaded(small()));

  QLWhisper::deleteModel("base");
  loop.runUntilIdle();
  EXPECT_EQ(fake.live(), 0);
  // The model had been loaded and used before, yet the request is refused because its file is
  // gone.
  EXPECT_EQ(messageOf(transcribe(16000, {"en"}, "base")), kNotDownloadedMessage);
}

TEST_F(WhisperTranscriberTest, WithoutTheLibraryTranscriptionSaysSoButLanguageCodesStillWork) {
  QLWhisper::setApi(fake.table(/*available=*/false));
  EXPECT_FALSE(QLWhisper::available());
  outcomes.clear();
  request(16000, {"en-US"}, "turbo");  // not downloaded either: the missing library is what matters
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].error().message, QLWhisper::kNoLocalWhisperMessage);
  // The codes are still resolved here, so languageCodes cannot depend on the library being
  // available.
  EXPECT_EQ(QLWhisper::languageCodes({"tr-TR", "en_US"}), (std::vector<std::string>{"tr", "en"}));
  EXPECT_TRUE(fake.log.empty());
}

TEST(WhisperLanguagesTest, LocalesBecomeDistinctKnownCodesInOrder) {
  // The library's own table when it is built in; the scripted one answers like it.
  FakeWhisperApi fake;
  QLWhisper::setApi(fake.table());
  struct Case {
    std::vector<std::string> locales;
    std::vector<std::string> codes;
  };
  // A locale gives its first non-empty piece in lower case, so "-de--AT" and "DE_de" both give de,
  // listed once. Norwegian nb and nn are folded into no, and locales with an unknown code or only
  // separators give nothing.
  for (const auto& c : std::vector<Case>{
           {{"tr-TR", "en_US", "en-GB"}, {"tr", "en"}},
           {{"nb-NO", "nn", "no"}, {"no"}},
           {{"xx-YY", "", "-", "_-"}, {}},
           {{}, {}},
           {{"-de--AT", "DE_de", "zh-Hant-TW", "yue-Hant-HK", "haw"}, {"de", "zh", "yue", "haw"}},
       }) {
    EXPECT_EQ(QLWhisper::languageCodes(c.locales), c.codes) << testing::PrintToString(c.locales);
  }
  // There is no fixture to reset the table here. The checks above are EXPECTs, so a failing case
  // still reaches this line before `fake` is destroyed.
  QLWhisper::setApi(nullptr);
}

TEST(WhisperLanguagesTest, OurCopyOfTheLibraryTableHasItsIndices) {
  EXPECT_EQ(QLWhisper::knownLanguageMaxId(), 99);
  // Full names resolve like codes, and unknown or empty input gives -1. nn keeps its own index 83
  // here, although languageCodes folds it into no.
  for (const auto& [code, id] : std::vector<std::pair<std::string, int>>{{"en", 0},
                                                                         {"de", 2},
                                                                         {"german", 2},
                                                                         {"tr", 9},
                                                                         {"no", 29},
                                                                         {"nn", 83},
                                                                         {"haw", 93},
                                                                         {"yue", 99},
                                                                         {"xx", -1},
                                                                         {"", -1}}) {
    EXPECT_EQ(QLWhisper::knownLanguageId(code), id) << code;
  }
}

TEST(WhisperCleanupTest, TagsAndWhiteSpaceCollapse) {
  struct Case {
    std::string raw;
    std::string clean;
  };
  // Only a closed pair of brackets is a tag; a lone "[" or "]" stays as text. No-break, em and
  // ideographic spaces count as white space too, so they are trimmed at the ends and become plain
  // spaces inside.
  for (const auto& c : std::vector<Case>{
           {" [BLANK_AUDIO]", ""},
           {" [Music] [ applause ]\n", ""},
           {" Hello [MUSIC] world\n", "Hello world"},
           {"a\t\n  b", "a b"},
           {"open [bracket stays\nhere ", "open [bracket stays here"},
           {"x]y[z]", "x]y"},
           {"\u00a0Grüße\u2003aus  Köln\u3000", "Grüße aus Köln"},
       }) {
    EXPECT_EQ(QLWhisper::cleanup(c.raw), c.clean) << c.raw;
  }
}

// A file's or video's transcript is one line; 32 KB of openings without a
// closing used to take seconds.
TEST(WhisperCleanupTest, LongSingleLinesCleanUpLikeShortOnes) {
  // Searching for a closing bracket anew from each opening would read the rest of the line every
  // time, so the work would grow with the square of the length.
  std::string openings;
  while (openings.size() < 32 * 1024) openings += "a [";
  struct Case {
    std::string raw;
    std::string clean;
  };
  // In the last case the first "[" pairs with the first "]", and the openings between them vanish
  // with the tag, leaving "a", "end" and nothing of "[x]". The plain openings end in a bracket, so
  // there is no space to trim.
  for (const auto& c : std::vector<Case>{
           {std::string(32 * 1024, '['), std::string(32 * 1024, '[')},
           {openings, openings},
           {openings + "b] end [x]", "a end"},
       }) {
    EXPECT_EQ(QLWhisper::cleanup(c.raw), c.clean) << c.raw.substr(0, 12);
  }
}

TEST(WhisperThreadsTest, TwoProcessorsAreLeftFreeAndAtMostFourDecode) {
  // The count is the processors less two, held between 1 and 4: 2 gives 0 and is raised to 1, 5
  // gives 3, and 64 is cut to 4.
  for (const auto& [processors, threads] :
       std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {64, 4}}) {
    EXPECT_EQ(QLWhisper::decodingThreads(processors), threads) << processors;
  }
}

}  // namespace
