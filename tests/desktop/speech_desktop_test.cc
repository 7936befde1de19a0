// The speech engine with real sound: PulseAudio's virtual microphone (what
// `paplay -d dictsink` plays is what the default source hears), libswresample
// and pocketsphinx. Runs inside the test desktop. Recognition is judged by a
// word error rate bound per recording, never by an exact string.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "base/preferences.h"
#include "fakes/fake_credential_store.h"
#include "platform/linux/speech_linux.h"
#include "speech/batch_transcriber.h"
#include "speech/speech_config.h"
#include "speech/speech_engine.h"
#include "wav16k.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kTestData = "/usr/share/pocketsphinx/test/data";

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// Word error rate: edit distance over words divided by the reference's length.
double wordErrorRate(const std::string& reference, const std::string& heard) {
  auto r = words(reference);
  auto h = words(heard);
  std::vector<std::vector<std::size_t>> d(r.size() + 1, std::vector<std::size_t>(h.size() + 1));
  for (std::size_t i = 0; i <= r.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= h.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= r.size(); ++i) {
    for (std::size_t j = 1; j <= h.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)});
    }
  }
  return r.empty() ? 0 : static_cast<double>(d[r.size()][h.size()]) / static_cast<double>(r.size());
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path scratch() {
  const char* artifacts = std::getenv("QUILLET_ARTIFACTS");
  fs::path dir = fs::path(artifacts && *artifacts ? artifacts : fs::temp_directory_path().c_str()) / "speech";
  fs::create_directories(dir);
  return dir;
}

// A sentence spoken by flite into a wav file.
fs::path spoken(const std::string& voice, const std::string& sentence, const std::string& name) {
  fs::path file = scratch() / (name + ".wav");
  if (!fs::exists(file)) {
    EXPECT_EQ(run({"flite", "-voice", voice, "-t", sentence, "-o", file.string()}), 0);
  }
  return file;
}

std::string librivoxTranscript(const std::string& id) {
  std::ifstream in(kTestData / "librivox/transcription");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("(" + id + ")") == std::string::npos) continue;
    std::smatch m;
    if (std::regex_search(line, m, std::regex("<s> (.*) </s>"))) return m[1];
  }
  return {};
}

// The real recogniser, counting the final results its tasks deliver.
class CountingRecognition final : public platform::SpeechRecognition {
 public:
  explicit CountingRecognition(std::shared_ptr<platform::SpeechRecognition> real) : real_(std::move(real)) {}
  std::vector<std::string> supportedLocales() override { return real_->supportedLocales(); }
  std::shared_ptr<platform::SpeechRecognizer> recognizer(const std::string& locale) override {
    return wrap(real_->recognizer(locale));
  }
  platform::AuthorizationStatus authorizationStatus() override { return real_->authorizationStatus(); }
  void requestAuthorization(std::function<void(platform::AuthorizationStatus)> completion) override {
    real_->requestAuthorization(std::move(completion));
  }
  std::vector<std::string> preferredLanguages() override { return real_->preferredLanguages(); }

  // Counted before the engine hears of them.
  static inline std::atomic<int> finals{0};

 private:
  class Recognizer final : public platform::SpeechRecognizer {
   public:
    explicit Recognizer(std::shared_ptr<platform::SpeechRecognizer> real) : real_(std::move(real)) {}
    std::string locale() const override { return real_->locale(); }
    bool isAvailable() const override { return real_->isAvailable(); }
    bool supportsOnDeviceRecognition() const override { return real_->supportsOnDeviceRecognition(); }
    std::shared_ptr<platform::RecognitionTask> recognitionTask(std::shared_ptr<platform::RecognitionRequest> request,
                                                               platform::RecognitionHandler handler) override {
      return real_->recognitionTask(std::move(request),
                                    [handler = std::move(handler)](const auto& result, const auto& error) {
                                      if (result && result->isFinal) finals += 1;
                                      handler(result, error);
                                    });
    }

   private:
    std::shared_ptr<platform::SpeechRecognizer> real_;
  };
  static std::shared_ptr<platform::SpeechRecognizer> wrap(std::shared_ptr<platform::SpeechRecognizer> real) {
    return real ? std::make_shared<Recognizer>(std::move(real)) : nullptr;
  }
  std::shared_ptr<platform::SpeechRecognition> real_;
};

// Everything the engine reports, for a test thread to wait on.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> partials;
  std::vector<float> levels;
  std::optional<QLSpeechEngine::StartResult> started;
  std::optional<std::pair<std::string, std::optional<std::string>>> stopped;
  int finalsAtStop = 0;  // the recogniser's final results when stop answered

  void attach(QLSpeechEngine& engine) {
    engine.onPartial = [this](const std::string& text) { note([&] { partials.push_back(text); }); };
    engine.onLevel = [this](float level) { note([&] { levels.push_back(level); }); };
  }
  template <class F>
  void note(F f) {
    // Notified under the lock: the waiter may destroy this as soon as it sees the change.
    std::lock_guard lock(mutex);
    f();
    changed.notify_all();
  }
  template <class P>
  bool waitFor(P predicate, double seconds) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), predicate);
  }
};

QLSpeechEngine::StartResult startAndWait(QLSpeechEngine& engine, Heard& heard,
                                         const std::optional<std::string>& locale) {
  {
    std::lock_guard lock(heard.mutex);
    heard.started.reset();
    heard.stopped.reset();
    heard.partials.clear();
    heard.levels.clear();
  }
  engine.start(locale, [&](const QLSpeechEngine::StartResult& r) { heard.note([&] { heard.started = r; }); });
  EXPECT_TRUE(heard.waitFor([&] { return heard.started.has_value(); }, 10)) << "start did not complete";
  std::lock_guard lock(heard.mutex);
  return heard.started.value_or(QLSpeechEngine::StartResult{QLSpeechEngine::Failure{"timeout", ""}, {}});
}

std::pair<std::string, std::optional<std::string>> stopAndWait(QLSpeechEngine& engine, Heard& heard) {
  {
    std::lock_guard lock(heard.mutex);
    heard.stopped.reset();
  }
  engine.stop([&](const std::string& text, const std::optional<std::string>& error, const std::filesystem::path&) {
    heard.note([&] {
      heard.stopped = std::make_pair(text, error);
      heard.finalsAtStop = CountingRecognition::finals.load();
    });
  });
  EXPECT_TRUE(heard.waitFor([&] { return heard.stopped.has_value(); }, 10)) << "stop did not complete";
  std::lock_guard lock(heard.mutex);
  return heard.stopped.value_or(std::make_pair(std::string(), std::optional<std::string>("timeout")));
}

// A microphone that counts the frames its taps receive.
class CountingInput final : public platform::AudioInput {
 public:
  explicit CountingInput(std::shared_ptr<platform::AudioInput> real) : real_(std::move(real)) {}
  std::unique_ptr<platform::AudioEngine> makeEngine() override {
    return std::make_unique<Engine>(real_->makeEngine(), frames);
  }
  platform::AuthorizationStatus authorizationStatus() override { return real_->authorizationStatus(); }
  void requestAccess(std::function<void(bool)> completion) override { real_->requestAccess(std::move(completion)); }

  std::shared_ptr<std::atomic<std::uint64_t>> frames = std::make_shared<std::atomic<std::uint64_t>>(0);

 private:
  class Engine final : public platform::AudioEngine {
   public:
    Engine(std::unique_ptr<platform::AudioEngine> real, std::shared_ptr<std::atomic<std::uint64_t>> frames)
        : real_(std::move(real)), frames_(std::move(frames)) {}
    Result<platform::AudioFormat> inputFormat() override { return real_->inputFormat(); }
    void installTap(std::uint32_t size, const platform::AudioFormat& format, TapBlock block) override {
      real_->installTap(size, format, [frames = frames_, block = std::move(block)](const platform::AudioBuffer& b) {
        *frames += b.frameLength;
        block(b);
      });
    }
    void removeTap() override { real_->removeTap(); }
    Result<void> prepare() override { return real_->prepare(); }
    Result<void> start() override { return real_->start(); }
    bool isRunning() override { return real_->isRunning(); }
    void stop() override { real_->stop(); }

   private:
    std::unique_ptr<platform::AudioEngine> real_;
    std::shared_ptr<std::atomic<std::uint64_t>> frames_;
  };
  std::shared_ptr<platform::AudioInput> real_;
};

// Keeps the samples of every batch recording.
class KeepingTranscriber final : public BatchTranscriber {
 public:
  void whisper(std::vector<float> samples, const std::vector<std::string>&, const std::string&,
               Completion completion) override {
    keep(std::move(samples), std::move(completion));
  }
  void cloud(std::vector<float> samples, const std::string&, const std::vector<std::string>&,
             Completion completion) override {
    keep(std::move(samples), std::move(completion));
  }
  std::mutex mutex;
  std::vector<float> samples;

 private:
  void keep(std::vector<float> s, Completion completion) {
    {
      std::lock_guard lock(mutex);
      samples = std::move(s);
    }
    completion(std::string("kept"));
  }
};

// The engine with the real Linux services, preferences in memory.
class SpeechDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    linux_platform::installSpeechServices();
    platform::SpeechRecognition::setShared(
        std::make_shared<CountingRecognition>(linux_platform::makePocketsphinxRecognition()));
    // The first decoder loads in the background when the recogniser is first
    // asked for; recordings here should not race that (or a slow machine).
    auto recognizer = platform::SpeechRecognition::shared().recognizer("en-US");
    ASSERT_TRUE(recognizer);
    auto request = std::make_shared<platform::RecognitionRequest>();
    std::mutex mutex;
    std::condition_variable done;
    bool over = false;
    auto task = recognizer->recognitionTask(request, [&](const auto& result, const auto& error) {
      std::lock_guard lock(mutex);
      over = over || error || (result && result->isFinal);
      done.notify_all();
    });
    request->endAudio();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return over; }));
  }

  SpeechDesktop() {
    Preferences::setShared(std::make_shared<Preferences>());
    platform::CredentialStore::setShared(std::make_shared<FakeCredentialStore>());
    heard.attach(*engine);
  }
  ~SpeechDesktop() override {
    // Once a cancel and a stop have gone through the queue, nothing calls back any more.
    engine->cancel();
    stopAndWait(*engine, heard);
    Preferences::setShared(nullptr);
    platform::CredentialStore::setShared(nullptr);
  }

  Heard heard;
  std::shared_ptr<QLSpeechEngine> engine = QLSpeechEngine::create();
};

// One recording per file with the streaming engine: the words come through
// as partial text while the file plays, the level moves, and stop delivers
// text within the file's error bound.
TEST_F(SpeechDesktop, StreamingDictationFromTheVirtualMicrophone) {
  struct Case {
    fs::path file;
    std::string reference;
    double maxErrorRate;
  };
  const std::string sentenceA = "please send the report to my manager before noon tomorrow";
  const std::string sentenceB = "remind me to buy milk bread and coffee on the way home";
  // Synthetic voices come through almost word for word, so their bound is
  // tight; the human audiobook recordings are hard for the small model and
  // vary from run to run (0.25–0.55), so theirs only catches a broken path.
  const std::vector<Case> cases{
      {spoken("rms", sentenceA, "flite-rms-report"), sentenceA, 0.25},
      {spoken("awb", sentenceB, "flite-awb-milk"), sentenceB, 0.25},
      {kTestData / "librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
       librivoxTranscript("sense_and_sensibility_01_austen_64kb-0920"), 0.6},
      {kTestData / "librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
       librivoxTranscript("sense_and_sensibility_01_austen_64kb-0870"), 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    ASSERT_FALSE(c.reference.empty());
    auto started = startAndWait(*engine, heard, "en-US");
    ASSERT_TRUE(started.ok()) << started.failure->message;
    EXPECT_EQ(started.description, "en-US");

    ASSERT_EQ(run({"paplay", "-d", "dictsink", c.file.string()}), 0);
    // The last words reach the microphone 90–140 ms after paplay returns,
    // and the decoder wants a moment of silence after them.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const int finalsBefore = CountingRecognition::finals.load();
    auto [text, error] = stopAndWait(*engine, heard);

    std::lock_guard lock(heard.mutex);
    double rate = wordErrorRate(c.reference, text);
    std::printf("  %s: WER %.2f, %zu partials, %zu levels\n    heard: %s\n", c.file.filename().c_str(), rate,
                heard.partials.size(), heard.levels.size(), text.c_str());
    EXPECT_FALSE(error);
    // How long that takes is for the speech benchmark; what counts here is
    // that the text came from the recogniser's final result, not from the
    // grace timeout giving up on it.
    EXPECT_EQ(heard.finalsAtStop - finalsBefore, 1) << "the recording ended without the recogniser's final result";
    EXPECT_LE(rate, c.maxErrorRate) << "heard: " << text << "\nsaid:  " << c.reference;
    EXPECT_GE(heard.partials.size(), 2u) << "partial text while the words arrive";
    ASSERT_FALSE(heard.levels.empty());
    EXPECT_GT(*std::max_element(heard.levels.begin(), heard.levels.end()), 0.4f) << "speech moves the meter";
  }
}

// A batch recording keeps 16 kHz samples: as many as the microphone's frames
// at its own rate give (within one buffer), and with the words still in them.
TEST_F(SpeechDesktop, BatchRecordingCapturesSixteenKilohertzSpeech) {
  auto counting = std::make_shared<CountingInput>(linux_platform::makePulseAudioInput());
  auto transcriber = std::make_shared<KeepingTranscriber>();
  platform::AudioInput::setShared(counting);
  BatchTranscriber::setShared(transcriber);
  QLSpeechConfig::setEngine(SpeechEngine::openai);
  QLSpeechConfig::setKey("openai", "sk-desktop-test");

  const std::string sentence = "we should meet again next week to talk about the budget";
  auto file = spoken("rms", sentence, "flite-rms-budget");
  auto started = startAndWait(*engine, heard, "en-US");
  ASSERT_TRUE(started.ok()) << started.failure->message;
  EXPECT_EQ(started.description, "openai (preview en-US)");
  auto recordingFrom = Clock::now();
  // A speaker's pace: some quiet before the words, and the recording kept
  // on until the last of them reach the microphone (90–140 ms after paplay).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(run({"paplay", "-d", "dictsink", file.string()}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto [text, error] = stopAndWait(*engine, heard);
  double seconds = secondsSince(recordingFrom);
  EXPECT_EQ(text, "kept");

  std::vector<float> samples;
  {
    std::lock_guard lock(transcriber->mutex);
    samples = transcriber->samples;
  }
  auto format = linux_platform::makePulseAudioInput()->makeEngine()->inputFormat();
  ASSERT_TRUE(format.ok());
  const double expected = static_cast<double>(counting->frames->load()) * 16000 / format.value().sampleRate;
  std::printf("  %zu samples for %.0f frames at %.0f Hz (%.2f s recorded)\n", samples.size(),
              static_cast<double>(counting->frames->load()), format.value().sampleRate, seconds);
  EXPECT_NEAR(static_cast<double>(samples.size()), expected, 1024 * 16000 / format.value().sampleRate)
      << "one buffer at most is still inside the converter";
  // A loaded machine may lose audio before it reaches us, never add any: the
  // recording holds at most as much as the wall clock saw.
  EXPECT_LE(static_cast<double>(samples.size()) / 16000, seconds + 0.35) << "the recording's own length";

  // The kept samples are the sentence: the recogniser reads it back from them.
  auto recognizer = platform::SpeechRecognition::shared().recognizer("en-US");
  ASSERT_TRUE(recognizer);
  auto request = std::make_shared<platform::RecognitionRequest>();
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::string> finalText;
  auto task = recognizer->recognitionTask(request, [&](const auto& result, const auto& failure) {
    std::lock_guard lock(mutex);
    if (failure) finalText = "error: " + *failure;
    if (result && result->isFinal) finalText = result->formattedString;
    done.notify_all();
  });
  for (std::size_t at = 0; at < samples.size(); at += 1600) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(1600, samples.size() - at));
    request->append(platform::AudioBuffer{samples.data() + at, n, {16000, 1}});
  }
  request->endAudio();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return finalText.has_value(); }));
  EXPECT_LE(wordErrorRate(sentence, *finalText), 0.25) << "heard: " << *finalText;

  platform::AudioInput::setShared(linux_platform::makePulseAudioInput());
  BatchTranscriber::setShared(nullptr);
}

// The connection is refused and that is the answer: no waiting for a server
// to appear, no spawning one.
TEST_F(SpeechDesktop, WithoutASoundServerStartFailsWithTheRefusal) {
  std::string kept = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  ::setenv("PULSE_SERVER", (scratch() / "no-server-here").c_str(), 1);
  auto started = startAndWait(*engine, heard, "en-US");
  if (kept.empty())
    ::unsetenv("PULSE_SERVER");
  else
    ::setenv("PULSE_SERVER", kept.c_str(), 1);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(*started.failure, (QLSpeechEngine::Failure{"audio", "No microphone input: Connection refused"}));
}

TEST(SwrConverter, StreamsBuffersWithoutClicksAndAveragesChannels) {
  auto converter = linux_platform::makeSwrConverter({48000, 2}, {16000, 1});
  ASSERT_TRUE(converter);
  std::vector<float> out;
  std::vector<float> buffer(1024 * 2);
  std::size_t frame = 0;
  for (int b = 0; b < 47; ++b) {  // about one second, 440 Hz on the left only
    for (std::uint32_t i = 0; i < 1024; ++i, ++frame) {
      buffer[i * 2] = 0.8f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(frame) / 48000));
      buffer[i * 2 + 1] = 0;
    }
    std::vector<float> piece(1024 / 3 + 64);
    std::uint32_t produced = 0;
    ASSERT_EQ(converter->convert({buffer.data(), 1024, {48000, 2}}, piece.data(),
                                 static_cast<std::uint32_t>(piece.size()), produced),
              platform::AudioConverter::Status::HaveData);
    out.insert(out.end(), piece.begin(), piece.begin() + produced);
  }
  EXPECT_NEAR(static_cast<double>(out.size()), 47 * 1024 / 3.0, 64) << "a third of the frames, less the filter's delay";
  double peak = 0;
  double bend = 0;  // largest second difference: a click at a buffer edge would stand out
  for (std::size_t i = 100; i + 1 < out.size(); ++i) {
    peak = std::max(peak, std::abs(static_cast<double>(out[i])));
    bend = std::max(bend, std::abs(static_cast<double>(out[i + 1]) - 2 * out[i] + out[i - 1]));
  }
  EXPECT_NEAR(peak, 0.4, 0.01) << "left and right are averaged";
  const double smoothBend = 0.4 * std::pow(2 * M_PI * 440 / 16000, 2);
  EXPECT_LT(bend, smoothBend * 1.1);
  EXPECT_FALSE(linux_platform::makeSwrConverter({0, 1}, {16000, 1}));
}

// Recordings of three voices decoded in turn, round after round: each one
// gives the same words every time, whoever spoke before it (the recogniser
// must not carry what it learnt of one voice into the next recording). The
// samples go straight to the recogniser: through the microphone, where the
// capture starts against the audio moves the 10 ms frames, and a word on the
// edge may change from one take to the next whatever came before.
// The final text of 16 kHz samples fed to the recogniser at once.
std::string decode(platform::SpeechRecognizer& recognizer, const std::vector<float>& samples) {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::string> text;
  auto request = std::make_shared<platform::RecognitionRequest>();
  auto task = recognizer.recognitionTask(request, [&](const auto& result, const auto& error) {
    std::lock_guard lock(mutex);
    if (error) text = "error: " + *error;
    if (result && result->isFinal) text = result->formattedString;
    done.notify_all();
  });
  for (std::size_t at = 0; at < samples.size(); at += 1024) {
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1024, samples.size() - at));
    request->append({samples.data() + at, n, {16000, 1}});
  }
  request->endAudio();
  std::unique_lock lock(mutex);
  done.wait_for(lock, std::chrono::seconds(60), [&] { return text.has_value(); });
  return text.value_or("no final result");
}

TEST(Pocketsphinx, TheSameRecordingGivesTheSameWordsWhoeverSpokeBefore) {
  auto recognizer = linux_platform::makePocketsphinxRecognition()->recognizer("en-US");
  ASSERT_TRUE(recognizer);
  const std::vector<fs::path> files{
      spoken("kal16", "the garden needs water before the sun goes down", "flite-kal-garden"),
      spoken("rms", "remind me to call the dentist about my appointment next week", "flite-rms-dentist"),
      spoken("awb", "we will meet again on thursday at the old station", "flite-awb-thursday"),
  };
  std::vector<std::vector<std::string>> texts(files.size());
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = 0; i < files.size(); ++i) texts[i].push_back(decode(*recognizer, readWav16k(files[i])));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    for (const auto& text : texts[i]) {
      EXPECT_EQ(text, texts[i].front()) << "round by round: " << testing::PrintToString(texts[i]);
    }
  }
}

// The decoder reads the dictionary cut down to its language model's words,
// made in the cache folder; where that folder cannot be made it reads the
// model's full dictionary. Either way the words are the same.
TEST(Pocketsphinx, ReadsADictionaryCutToItsLanguageModelOrTheFullOneWhenTheCacheCannotBeWritten) {
  const fs::path root = scratch() / "dictionary-cache";
  fs::remove_all(root);
  fs::create_directories(root);
  std::ofstream(root / "a-file") << "not a folder";
  const std::string said = "please send the report to my manager before noon tomorrow";
  const auto samples = readWav16k(spoken("rms", said, "flite-rms-report"));
  const char* kept = std::getenv("XDG_CACHE_HOME");
  const std::string keptValue = kept ? kept : "";
  std::vector<std::string> heard;
  for (const fs::path& cache : {root / "writable", root / "a-file"}) {
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    auto recognizer = linux_platform::makePocketsphinxRecognition()->recognizer("en-US");
    ASSERT_TRUE(recognizer);
    heard.push_back(decode(*recognizer, samples));
  }
  if (kept) {
    ::setenv("XDG_CACHE_HOME", keptValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
  const fs::path cut = root / "writable/Quillet/pocketsphinx/en-US.dict";
  ASSERT_TRUE(fs::is_regular_file(cut));
  EXPECT_LT(fs::file_size(cut), fs::file_size("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict") * 2 / 3);
  EXPECT_EQ(heard[0], heard[1]);
  EXPECT_LE(wordErrorRate(said, heard[0]), 0.25) << heard[0];
}

TEST(Pocketsphinx, DecodesARecordingIntoPartialsAndAFinalResultWithWordSegments) {
  auto recognition = linux_platform::makePocketsphinxRecognition();
  EXPECT_EQ(recognition->supportedLocales(), std::vector<std::string>{"en-US"});
  EXPECT_FALSE(recognition->recognizer("de-DE"));
  auto recognizer = recognition->recognizer("en-US");
  ASSERT_TRUE(recognizer && recognizer->isAvailable() && recognizer->supportsOnDeviceRecognition());

  const std::string id = "sense_and_sensibility_01_austen_64kb-0880";
  auto samples = readWav16k(kTestData / "librivox" / (id + ".wav"));
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    int partials = 0;
    std::optional<platform::RecognitionResult> final;
    std::optional<std::string> error;
    int callsAfterEnd = 0;
  };
  auto recognise = [&](Outcome& outcome, bool cancelHalfway) {
    auto request = std::make_shared<platform::RecognitionRequest>();
    request->shouldReportPartialResults = true;
    auto task = recognizer->recognitionTask(request, [&](const auto& result, const auto& error) {
      std::lock_guard lock(outcome.mutex);
      if (outcome.final || outcome.error) ++outcome.callsAfterEnd;
      if (error) outcome.error = error;
      if (result && !result->isFinal) ++outcome.partials;
      if (result && result->isFinal) outcome.final = result;
      outcome.done.notify_all();
    });
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
      if (cancelHalfway && at > samples.size() / 2) {
        task->cancel();
        break;
      }
      auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1024, samples.size() - at));
      request->append({samples.data() + at, n, {16000, 1}});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // blocks arrive over time, as from a microphone
    }
    request->endAudio();
    std::unique_lock lock(outcome.mutex);
    outcome.done.wait_for(lock, std::chrono::seconds(cancelHalfway ? 2 : 30),
                          [&] { return outcome.final || outcome.error; });
  };

  Outcome cancelled;
  recognise(cancelled, true);
  EXPECT_FALSE(cancelled.final || cancelled.error) << "nothing comes after cancel";

  Outcome outcome;
  recognise(outcome, false);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  ASSERT_TRUE(outcome.final) << "the decoder freed by the cancelled task serves the next one";
  EXPECT_GE(outcome.partials, 2);
  const auto& result = *outcome.final;
  EXPECT_LE(wordErrorRate(librivoxTranscript(id), result.formattedString), 0.5) << result.formattedString;
  ASSERT_EQ(result.segments.size(), words(result.formattedString).size()) << "one segment per word, no fillers";
  double total = 0;
  for (const auto& segment : result.segments) {
    EXPECT_FALSE(segment.substring.empty());
    EXPECT_EQ(segment.substring.find('('), std::string::npos);
    EXPECT_GT(segment.duration, 0);
    EXPECT_GE(segment.confidence, 0);
    EXPECT_LE(segment.confidence, 1);
    total += segment.duration;
  }
  EXPECT_LE(total, static_cast<double>(samples.size()) / 16000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a call that should not come
  std::lock_guard lock(outcome.mutex);
  EXPECT_EQ(outcome.callsAfterEnd, 0) << "one final result ends the task";
}

}  // namespace
