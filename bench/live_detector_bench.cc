// Live mode's speech detector: samples per second on one core, from the tap
// (a pass-through converter) through the frame detector, level posts and
// stretch queue, all on one thread in virtual time so only the work counts.
// A second figure feeds speech with pauses, so stretches are cut and queued.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/test_loop.h"
#include "fakes/fake_audio_input.h"
#include "fakes/fake_services.h"
#include "transcribe/continuous.h"

namespace {

// One second of a 16 kHz signal: a 220 Hz tone, or quiet.
std::vector<float> second(bool loud) {
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = loud ? 0.3f * static_cast<float>(std::sin(2 * M_PI * 220 * static_cast<double>(i) / 16000)) : 0.001f;
  }
  return samples;
}

void run(benchmark::State& state, bool withPauses) {
  base::TestLoop loop;
  FakeServices services;
  auto mic = std::make_shared<FakeAudioInput>();
  mic->device->format = {16000, 1};
  platform::AudioInput::setShared(mic);
  FakeAudioConverter::install();
  auto live =
      Continuous::make([](std::vector<float>, SpeechEngine, Transcriber::Completion done) { done(std::string()); });
  live->onLevel = [](float level) { benchmark::DoNotOptimize(level); };
  if (live->start()) {
    state.SkipWithError("could not start");
    return;
  }
  const auto loud = second(true);
  const auto quiet = second(false);
  std::size_t seconds = 0;
  for (auto _ : state) {
    // Buffers of 1024 frames, as the tap delivers them.
    const auto& signal = withPauses && seconds % 4 >= 2 ? quiet : loud;
    for (std::size_t at = 0; at < signal.size(); at += 1024) {
      const std::size_t n = std::min<std::size_t>(1024, signal.size() - at);
      mic->play(std::vector<float>(signal.begin() + static_cast<std::ptrdiff_t>(at),
                                   signal.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    loop.runUntilIdle();
    ++seconds;
  }
  live->stop();
  loop.runUntilIdle();
  state.SetItemsProcessed(static_cast<std::int64_t>(seconds) * 16000);
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsRate);
  platform::AudioInput::setShared(nullptr);
  platform::AudioConverter::setFactory(nullptr);
}

void BM_DetectorSpeech(benchmark::State& state) { run(state, false); }
void BM_DetectorSpeechWithPauses(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_DetectorSpeech)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectorSpeechWithPauses)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
