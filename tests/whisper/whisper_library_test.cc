// The binding and the transcription logic on the real whisper.cpp, with the
// release's test models: loading, language choice, a whole transcription with
// its progress, cancellation, and the files that must never reach the loader.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "unit/whisper_test_support.h"
#include "whisper/tiny_model.h"
#include "whisper/whisper_api.h"
#include "whisper/whisper_models.h"
#include "whisper/whisper_transcriber.h"

namespace fs = std::filesystem;

namespace {

const fs::path kModels = QUILLET_WHISPER_TEST_MODELS;

// The release's base test model: the tiny one's size, another layout.
const QLWhisper::Model kBase{
    "base", "ggml-base.bin", 575451, "Base", "test model", {512, 6, 6, 80}, "c7c6a8ec28e798e32859e7822cb0467e0a3ac191"};

std::string readFile(const fs::path& file) { return ScratchDataHome::read(file); }
// Truncates first, so shorter contents leave no tail of the file that was there.
void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// samples/jfk.wav: 16-bit PCM, 16 kHz mono.
std::vector<float> jfkSamples() {
  auto samples = ScratchDataHome::wavSamples(QUILLET_WHISPER_SAMPLE);
  // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with an empty
  // recording.
  if (samples.empty()) ADD_FAILURE() << "no data chunk in " << QUILLET_WHISPER_SAMPLE;
  return samples;
}

// The real table, with the library's loads and passes recorded on the way.
struct Spy {
  // Guards both lists, because the library is called on the queue's thread while the test waits on
  // its own.
  std::mutex lock;
  std::vector<std::string> loads;      // paths handed to whisper_init_from_file_with_params
  std::vector<std::string> languages;  // the language of each whisper_full

  // Copies the built-in table and wraps two of its entries; the rest go straight to the library.
  // The wrappers hold `this`, so the table must be out of use before the Spy is destroyed.
  std::shared_ptr<const QLWhisper::WhisperApi> table() {
    auto api = std::make_shared<QLWhisper::WhisperApi>(*QLWhisper::builtInApi());
    // `real` is captured before the assignment takes effect, so it holds the library's function
    // and the wrapper does not call itself.
    api->initFromFile = [this, real = api->initFromFile](const std::string& path, const QLWhisper::ContextOptions& o) {
      std::lock_guard guard(lock);
      loads.push_back(path);
      return real(path, o);
    };
    api->full = [this, real = api->full](whisper_context* ctx, const QLWhisper::DecodeOptions& o, const float* s,
                                         int n) {
      {
        // Only the push is locked: the pass itself runs long and calls the test's progress
        // function.
        std::lock_guard guard(lock);
        languages.push_back(o.language);
      }
      return real(ctx, o, s, n);
    };
    return api;
  }
};

class WhisperLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QLWhisper::available()) << "this build has whisper.cpp";
    // The test catalogue has to be in place before requests, as they find their model by key, here
    // "tiny" or "base".
    QLWhisper::setModelsForTesting({kTinyTestModel, kBase});
    install(kTinyTestModel.file, kTinyTestModel);
    install("for-tests-ggml-base.bin", kBase);
    QLWhisper::setApi(spy.table());
  }
  void TearDown() override {
    // Waits for queued work and frees the context while the table that made it is still set. Only
    // then may the table go, followed by the spy it points to.
    QLWhisper::unloadBeforeExit();
    QLWhisper::setApi(nullptr);
    QLWhisper::setModelsForTesting({});
  }
  // Stores a release file under the name its catalogue entry gives, which differs for base:
  // for-tests-ggml-base.bin becomes ggml-base.bin.
  static void install(const std::string& testFile, const QLWhisper::Model& as) {
    fs::copy_file(kModels / testFile, QLWhisper::path(as), fs::copy_options::overwrite_existing);
  }

  // Transcribes and waits for the one completion.
  Result<std::string> transcribe(const std::vector<float>& samples, std::vector<std::string> languages,
                                 const std::string& key = "tiny", QLWhisper::Progress progress = nullptr) {
    // The completion refers to this local promise, so the function may not return before the
    // result is in. A second completion would make set_value throw.
    std::promise<Result<std::string>> done;
    QLWhisper::transcribe(
        samples, std::move(languages), key, [&done](Result<std::string> r) { done.set_value(std::move(r)); },
        std::move(progress));
    return done.get_future().get();
  }

  ScratchDataHome home;
  Spy spy;
};

std::string messageOf(const Result<std::string>& r) { return r ? "ok: " + r.value() : r.error().message; }

TEST_F(WhisperLibraryTest, TheTableLoadsATestModelAndDetectsALanguage) {
  auto api = QLWhisper::builtInApi();
  // Ties the test to one library release, so a change of version has to be made here as well.
  EXPECT_EQ(api->version, "1.9.3");
  EXPECT_TRUE(api->checkFile(kTinyTestModel, QLWhisper::path(kTinyTestModel)));
  // Compares QLWhisper's own language table with the library's, in its highest index and in four
  // sample codes.
  EXPECT_EQ(api->langMaxId(), QLWhisper::knownLanguageMaxId());
  for (const std::string code : {"en", "de", "tr", "no"}) {
    EXPECT_EQ(api->langId(code), QLWhisper::knownLanguageId(code)) << code;
  }
  // Loaded directly through the table and not by the queue, so this test owns the context and
  // frees it itself.
  whisper_context* ctx = api->initFromFile(QLWhisper::path(kTinyTestModel).string(), {false, std::nullopt});
  ASSERT_NE(ctx, nullptr);
  auto samples = jfkSamples();
  // Detection reads the spectrogram stored in the context, so this step has to come first.
  ASSERT_EQ(api->pcmToMel(ctx, samples.data(), static_cast<int>(samples.size()), 1), 0);
  // The detector writes one probability for each language id from 0 to the maximum, so a maximum
  // of 99 needs 100 entries.
  std::vector<float> probabilities(static_cast<std::size_t>(api->langMaxId() + 1));
  int detected = api->langAutoDetect(ctx, 1, probabilities.data());
  EXPECT_GE(detected, 0);
  EXPECT_LE(detected, api->langMaxId());
  api->free(ctx);
}

TEST_F(WhisperLibraryTest, AWholeRecordingIsTranscribedWithItsProgressAndTheChosenLanguage) {
  const auto samples = jfkSamples();
  // At 16 kHz this asks for more than ten seconds of sound.
  ASSERT_GT(samples.size(), 16000u * 10);
  struct Case {
    std::vector<std::string> locales;
    std::vector<std::string> allowed;  // the language whisper_full may be given
  };
  const std::vector<Case> cases{
      {{"tr-TR"}, {"tr"}},
      {{"de-DE", "fr_FR"}, {"de", "fr"}},  // detected, but only between these two
      {{}, {"auto"}},
  };
  for (const auto& c : cases) {
    const std::string what = c.locales.empty() ? "no languages" : c.locales.front();
    std::vector<double> progress;
    auto outcome = transcribe(samples, c.locales, "tiny", [&progress](double done) { progress.push_back(done); });
    EXPECT_TRUE(outcome) << what << ": " << messageOf(outcome);
    ASSERT_FALSE(spy.languages.empty()) << what;
    // The model has random weights, so which language it detects cannot be foretold; the test only
    // requires one of the configured ones.
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), spy.languages.back()), c.allowed.end())
        << what << ": whisper_full was given " << spy.languages.back();
    ASSERT_FALSE(progress.empty()) << what << ": no progress reported";
    // Once the values are known to be sorted, checking the first against 0 and the last against 1
    // bounds all of them.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << what;
    EXPECT_GE(progress.front(), 0.0) << what;
    EXPECT_LE(progress.back(), 1.0) << what;
  }
  EXPECT_EQ(spy.loads.size(), 1u) << "the context is kept between recordings";
}

TEST_F(WhisperLibraryTest, CancellingStopsTheRunningTranscriptionAndThoseWaiting) {
  const auto samples = jfkSamples();
  std::promise<Result<std::string>> first, second;
  // A shared future can be copied along with the lambda, and once it is ready, waiting again on
  // later progress calls returns at once.
  std::promise<void> secondAsked;
  auto asked = secondAsked.get_future().share();
  // Cancelled from inside the library's pass, once the second request waits.
  QLWhisper::transcribe(
      samples, {"en-US"}, "tiny", [&first](Result<std::string> r) { first.set_value(std::move(r)); },
      [asked](double) {
        // Holds the first pass inside the library until the second request is queued. Cancelling
        // earlier could miss that request, which would then run to its end.
        asked.wait();
        QLWhisper::cancel();
      });
  QLWhisper::transcribe(samples, {"en-US"}, "tiny",
                        [&second](Result<std::string> r) { second.set_value(std::move(r)); });
  // Set only after the second call has returned, so that request is sure to be waiting when cancel
  // runs.
  secondAsked.set_value();
  auto running = first.get_future().get();
  auto waiting = second.get_future().get();
  EXPECT_EQ(messageOf(running), QLWhisper::kCancelledMessage);
  EXPECT_EQ(messageOf(waiting), QLWhisper::kCancelledMessage);
  EXPECT_EQ(spy.languages.size(), 1u) << "the waiting one never reached the library";
  // The cancellation covers the requests made before it and does not stick to later ones.
  auto later = transcribe(samples, {"en-US"});
  EXPECT_TRUE(later) << "a request after the cancellation runs: " << messageOf(later);
}

TEST_F(WhisperLibraryTest, ABrokenOrForeignFileNeverReachesTheLoader) {
  const std::string tiny = readFile(kModels / kTinyTestModel.file);
  struct Case {
    std::string what;
    std::string bytes;  // what lies where the tiny model should be
    std::string says;   // part of the error
  };
  std::string wrongMagic = tiny;
  wrongMagic.replace(0, 4, "GGUF");
  std::string flipped = tiny;
  // Flips a single bit in the middle of the file. Size, magic and header stay right, so only the
  // checksum can tell.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  std::string foreign = readFile(kModels / "for-tests-ggml-base.bin");  // same size, another layout
  std::string otherKind = readFile(kModels / "for-tests-ggml-parakeet-tdt.bin");
  // Brought to the tiny model's size, since any other size would be reported as not downloaded
  // before the layout is read.
  otherKind.resize(tiny.size());
  // The cases follow the order of the checks: size, magic, layout, checksum. The foreign file has
  // the wrong checksum too, but the layout is compared first, so the error can name the width 512
  // and the 6 audio layers it found.
  const std::vector<Case> cases{
      // A short file is a download still to finish, seen before the request is queued.
      {"truncated", tiny.substr(0, tiny.size() / 2), QLWhisper::kNotDownloadedMessage},
      {"wrong magic", wrongMagic, "\"Tiny\" is not a whisper.cpp model file. Delete it and download it again"},
      {"another size of Whisper", foreign, "\"Tiny\" holds another model (width 512, 6 audio layers). Delete it"},
      {"another kind of model", otherKind, "\"Tiny\" holds another model (width 8, 1 audio layers)"},
      {"one bit changed", flipped, "\"Tiny\" is damaged: its checksum is not the published one. Delete it"},
  };
  const auto samples = jfkSamples();
  for (const auto& c : cases) {
    writeFile(QLWhisper::path(kTinyTestModel), c.bytes);
    auto outcome = transcribe(samples, {"en-US"});
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_NE(outcome.error().message.find(c.says), std::string::npos) << c.what << ": " << outcome.error().message;
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(spy.loads.empty()) << "whisper.cpp read " << spy.loads.front();
  // Puts the intact bytes back at the same path: an earlier refusal must not be remembered against
  // the repaired file.
  writeFile(QLWhisper::path(kTinyTestModel), tiny);
  auto repaired = transcribe(samples, {"en-US"});
  EXPECT_TRUE(repaired) << messageOf(repaired);
}

}  // namespace
