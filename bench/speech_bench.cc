// Speech engine costs, measured and printed (targets in brackets):
//   capture: CPU time of the tap's conversion to 16 kHz and level meter per
//            second of 48 kHz stereo input (under 0.5 % of one core);
//   recognizer: pocketsphinx's real-time factor on the test recordings;
//   stop to text: from stop to the final text of a 5-second utterance with
//            the streaming engine, audio fed at its real pace (under 300 ms).
// The microphone is a stand-in that calls the tap like the audio thread
// does; conversion, metering, recognition and the session are the real ones.

#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/preferences.h"
#include "desktop/wav16k.h"
#include "fakes/fake_credential_store.h"
#include "fakes/fake_speech_recognizer.h"
#include "platform/linux/speech_linux.h"
#include "speech/batch_transcriber.h"
#include "speech/speech_config.h"
#include "speech/speech_engine.h"

namespace {

// Pushes prepared samples through the speech code and publishes the costs as benchmark counters.
// In the two session benchmarks the samples go from BenchInput::play into the installed tap, on
// the calling thread; the recogniser benchmark skips the session and appends its buffers straight
// to a recognition request. Results come back through callbacks that set a variable under a mutex
// and notify, while the benchmark blocks in waitFor. The input, recogniser and settings are
// process-wide, so each session benchmark installs its own before it creates an engine, and clears
// the shared input and recogniser at the end.
const char* const kLibrivox = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-";

// The clock counts CPU time of all threads in the process, so work handed to another thread is
// included too. For example, 2 s and 500,000,000 ns give 2.5.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A microphone whose tap the benchmark calls from its own thread; the lock
// gives removeTap the promise the real input makes.
class BenchInput final : public platform::AudioInput {
 public:
  explicit BenchInput(platform::AudioFormat format) : format_(format) {}
  // The engine keeps a reference to this input, so the input must outlive it.
  std::unique_ptr<platform::AudioEngine> makeEngine() override { return std::make_unique<Engine>(*this); }
  platform::AuthorizationStatus authorizationStatus() override { return platform::AuthorizationStatus::Authorized; }
  void requestAccess(std::function<void(bool)> completion) override { completion(true); }

  // Calls the tap with the lock held. removeTap therefore waits for a call in progress, and no
  // call begins after it returns. The mutex is not recursive, so a tap that installed or removed a
  // tap itself would deadlock. data must hold frames times the channel count of floats; the result
  // is false when no tap is installed.
  bool play(const float* data, std::uint32_t frames) {
    std::lock_guard lock(mutex_);
    if (!tap_) return false;
    tap_(platform::AudioBuffer{data, frames, format_});
    return true;
  }
  bool listening() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(tap_);
  }

 private:
  class Engine final : public platform::AudioEngine {
   public:
    explicit Engine(BenchInput& input) : input_(input) {}
    Result<platform::AudioFormat> inputFormat() override { return input_.format_; }
    // The requested buffer size and format are ignored: play decides the size and the input's own
    // format goes with each buffer. A second call replaces the first tap.
    void installTap(std::uint32_t, const platform::AudioFormat&, TapBlock block) override {
      std::lock_guard lock(input_.mutex_);
      input_.tap_ = std::move(block);
    }
    void removeTap() override {
      std::lock_guard lock(input_.mutex_);
      input_.tap_ = nullptr;
    }
    Result<void> prepare() override { return {}; }
    // Starting and stopping do nothing, because sound flows only when the benchmark calls play.
    // What controls delivery is whether a tap is installed.
    Result<void> start() override { return {}; }
    bool isRunning() override { return true; }
    void stop() override {}

   private:
    BenchInput& input_;
  };

  platform::AudioFormat format_;
  std::mutex mutex_;
  // Guarded by mutex_; empty while no tap is installed.
  platform::AudioEngine::TapBlock tap_;
};

// Each benchmark that needs this holds it as a function static, so it is set up once per function.
// The second function to run replaces the preferences and credential store of the first, so engine
// and key settings must be made after this object exists.
struct Services {
  Services() {
    Preferences::setShared(std::make_shared<Preferences>());
    platform::CredentialStore::setShared(std::make_shared<FakeCredentialStore>());
    platform::AudioConverter::setFactory(&linux_platform::makeSwrConverter);
  }
};

// Returns false if the predicate still fails when the time is up. The predicate runs with the
// mutex held, so callbacks must change what it reads under the same mutex. It is also tested
// before the first wait, so a callback that has already run is not missed.
template <class P>
bool waitFor(std::mutex& mutex, std::condition_variable& changed, P predicate, double seconds) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::duration<double>(seconds), predicate);
}

void BM_CaptureConversionAndMeterPerSecondOf48kStereo(benchmark::State& state) {
  static Services services;
  auto input = std::make_shared<BenchInput>(platform::AudioFormat{48000, 2});
  platform::AudioInput::setShared(input);
  auto recognition = std::make_shared<FakeSpeechRecognition>();
  recognition->status = platform::AuthorizationStatus::Denied;  // no preview lane: capture and meter only
  platform::SpeechRecognition::setShared(recognition);
  QLSpeechConfig::setEngine(SpeechEngine::openai);
  QLSpeechConfig::setKey("openai", "sk-bench");

  auto engine = QLSpeechEngine::create();
  std::atomic<int> levels{0};
  // The counter is atomic, so levels may be reported from any thread.
  engine->onLevel = [&](float) { ++levels; };
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  engine->start(std::nullopt, [&](const QLSpeechEngine::StartResult& r) {
    std::lock_guard lock(mutex);
    started = r.ok();
    changed.notify_all();
  });
  waitFor(
      mutex, changed, [&] { return started; }, 5);

  // Speech-like input: a few tones with a slow swell, left and right different.
  std::vector<float> second(48000 * 2);
  for (std::size_t i = 0; i < 48000; ++i) {
    double t = static_cast<double>(i) / 48000;
    // The amplitude is at most 0.3 × (1 + 0.5) = 0.45, so the signal never clips.
    double v = 0.3 * std::sin(2 * M_PI * 3 * t) * (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 1230 * t));
    second[i * 2] = static_cast<float>(v);
    second[i * 2 + 1] = static_cast<float>(0.8 * v);
  }
  double cpu = 0;
  for (auto _ : state) {
    double before = cpuSeconds();
    // Only full buffers are sent: the last 896 of the 48,000 frames are left out. The offset is
    // doubled because the samples are interleaved stereo. The buffers follow each other without
    // pacing, which does not matter for CPU time.
    for (std::uint32_t at = 0; at + 1024 <= 48000; at += 1024) input->play(second.data() + std::size_t{at} * 2, 1024);
    cpu += cpuSeconds() - before;
  }
  // 46 buffers of 1024 frames are 0.98 s of audio.
  double perSecond = cpu / static_cast<double>(state.iterations()) / (46 * 1024 / 48000.0);
  state.counters["core_percent"] = perSecond * 100;
  state.counters["levels"] = levels.load();
  engine->cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  platform::AudioInput::setShared(nullptr);
  platform::SpeechRecognition::setShared(nullptr);
}
BENCHMARK(BM_CaptureConversionAndMeterPerSecondOf48kStereo)->Iterations(300)->Unit(benchmark::kMillisecond);

// One instance, made on the first call and shared by the benchmarks that recognise speech.
std::shared_ptr<platform::SpeechRecognition> pocketsphinx() {
  static auto recognition = linux_platform::makePocketsphinxRecognition();
  return recognition;
}

void BM_RecognizerRealTimeFactor(benchmark::State& state) {
  auto recognizer = pocketsphinx()->recognizer("en-US");
  std::vector<std::vector<float>> files;
  double audioSeconds = 0;
  // The recordings are read before the timed loop, so disk access is not part of the figures.
  for (const char* id : {"0870", "0880", "0890", "0920", "0930"}) {
    files.push_back(readWav16k(std::string(kLibrivox) + id + ".wav"));
    audioSeconds += static_cast<double>(files.back().size()) / 16000;
  }
  double wall = 0;
  double cpu = 0;
  for (auto _ : state) {
    for (const auto& samples : files) {
      std::mutex mutex;
      std::condition_variable changed;
      bool done = false;
      auto request = std::make_shared<platform::RecognitionRequest>();
      request->shouldReportPartialResults = true;
      auto from = std::chrono::steady_clock::now();
      double cpuFrom = cpuSeconds();
      // Partial results are passed over; a final result or an error ends the wait. The clocks were
      // read before this call, so the cost of creating the task counts.
      auto task = recognizer->recognitionTask(request, [&](const auto& result, const auto& error) {
        if (error || (result && result->isFinal)) {
          std::lock_guard lock(mutex);
          done = true;
          changed.notify_all();
        }
      });
      // Audio is appended as fast as the request takes it, so the wall time shows the recogniser's
      // speed and not the length of the recording. The last buffer may be shorter.
      for (std::size_t at = 0; at < samples.size(); at += 1024) {
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1024, samples.size() - at));
        request->append({samples.data() + at, n, {16000, 1}});
      }
      request->endAudio();
      waitFor(
          mutex, changed, [&] { return done; }, 60);
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
      cpu += cpuSeconds() - cpuFrom;
    }
  }
  // Below 1 is faster than real time: 15 s of work for three passes over 50 s of audio gives 15 /
  // 150 = 0.1. A CPU figure above the wall figure means that more than one thread was busy.
  state.counters["rtf"] = wall / (audioSeconds * static_cast<double>(state.iterations()));
  state.counters["cpu_rtf"] = cpu / (audioSeconds * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RecognizerRealTimeFactor)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_StopToTextOfAFiveSecondUtterance(benchmark::State& state) {
  static Services services;
  auto input = std::make_shared<BenchInput>(platform::AudioFormat{16000, 1});
  platform::AudioInput::setShared(input);
  platform::SpeechRecognition::setShared(pocketsphinx());
  QLSpeechConfig::setEngine(SpeechEngine::builtin);
  auto utterance = readWav16k(std::string(kLibrivox) + "0890.wav");  // 5.3 s
  utterance.resize(utterance.size() + 4800, 0.0f);                   // the key is released 0.3 s after the words

  auto engine = QLSpeechEngine::create();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<double> latencies;
  for (auto _ : state) {
    // Empty until the callback has run, so a start that fails ends the wait as well as one that
    // succeeds.
    std::optional<bool> started;
    engine->start("en-US", [&](const QLSpeechEngine::StartResult& r) {
      std::lock_guard lock(mutex);
      started = r.ok();
      changed.notify_all();
    });
    waitFor(
        mutex, changed, [&] { return started.has_value(); }, 10);
    // Audio at its real pace, 64 ms buffers, from a thread of its own like the audio thread.
    auto pace = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < utterance.size(); at += 1024) {
      auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1024, utterance.size() - at));
      input->play(utterance.data() + at, n);
      // The deadline advances by 1024 / 16000 s = 64 ms from a fixed starting point, so the time
      // spent in play does not add up to a drift.
      pace += std::chrono::microseconds(64000);
      std::this_thread::sleep_until(pace);
    }
    std::optional<std::string> text;
    // Read just before stop, so the latency covers the stop call itself and the wait for the text.
    auto stopAt = std::chrono::steady_clock::now();
    engine->stop([&](const std::string& t, const std::optional<std::string>&, const std::filesystem::path&) {
      std::lock_guard lock(mutex);
      text = t;
      changed.notify_all();
    });
    waitFor(
        mutex, changed, [&] { return text.has_value(); }, 10);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopAt).count();
    latencies.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  std::sort(latencies.begin(), latencies.end());
  // With five iterations the sorted index is 5 / 2 = 2, the middle value.
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["max_ms"] = latencies.back();
  platform::AudioInput::setShared(nullptr);
  platform::SpeechRecognition::setShared(nullptr);
}
// Manual time keeps the seconds of paced playback out of the reported time; only the latency given
// to SetIterationTime counts.
BENCHMARK(BM_StopToTextOfAFiveSecondUtterance)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
