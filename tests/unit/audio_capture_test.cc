// The level meter and its throttle.

#include <gtest/gtest.h>

#include <cmath>

#include "speech_rig.h"

namespace {

TEST(AudioCapture, MeterReadsEveryFourthSampleOfTheFirstChannelInDecibels) {
  struct Case {
    std::string name;
    std::function<float(std::uint32_t frame, std::uint32_t channel)> sample;
    float level;
  };
  // An amplitude of about 0.056, which the meter must place at 0.5, halfway up its scale. The
  // 0.001 in the next case but one is -60 dBFS and already reads 0.
  const float minus25dB = std::pow(10.0f, -25.0f / 20);
  const std::vector<Case> cases{
      {"silence", [](auto, auto) { return 0.0f; }, 0},
      {"full-scale square wave", [](auto i, auto) { return (i / 4) % 2 ? 1.0f : -1.0f; }, 1},
      {"-25 dBFS", [&](auto, auto) { return minus25dB; }, 0.5},
      {"-60 dBFS", [](auto, auto) { return 0.001f; }, 0},
      {"louder than full scale", [](auto, auto) { return 3.0f; }, 1},
      {"loud only between the fourth samples", [](auto i, auto) { return i % 4 ? 1.0f : 0.0f; }, 0},
      {"loud only on the second channel", [](auto, auto ch) { return ch == 1 ? 1.0f : 0.0f; }, 0},
      {"garbage", [](auto, auto) { return NAN; }, 0},
  };
  SpeechRig rig;
  rig.mic->device->format = {48000, 2};
  ASSERT_TRUE(rig.start().ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 1023 is no multiple of 4: frames 0, 4 and so on to 1020 give 256 readings, where 1023 / 4
    // would give 255.
    std::vector<float> buffer(1023 * 2);
    for (std::uint32_t i = 0; i < 1023; ++i) {
      for (std::uint32_t ch = 0; ch < 2; ++ch) buffer[i * 2 + ch] = c.sample(i, ch);
    }
    rig.levels.clear();
    // Longer than the 0.066 second throttle, so each case gets a level of its own.
    rig.loop.advance(0.1);
    ASSERT_TRUE(rig.mic->play(buffer));
    rig.loop.runUntilIdle();
    ASSERT_EQ(rig.levels.size(), 1u);
    EXPECT_NEAR(rig.levels[0], c.level, 1e-5);
  }
}

TEST(AudioCapture, LevelsComeNoCloserThanTheThrottleAndStopWithTheRecording) {
  SpeechRig rig;
  ASSERT_TRUE(rig.start().ok());
  for (int i = 0; i < 200; ++i) {  // 47 buffers a second, 4.3 s
    rig.play(1024, 0.2f);
    // A buffer lasts about 0.0213 s. Three make 0.064 s, just under the throttle, and four 0.085
    // s, so 200 buffers give 50 levels.
    rig.loop.advance(1024.0 / 48000);
  }
  EXPECT_EQ(rig.levels.size(), 50u) << "every fourth buffer: three come within 0.066 s";
  for (std::size_t i = 1; i < rig.levelTimes.size(); ++i) {
    EXPECT_GE(rig.levelTimes[i] - rig.levelTimes[i - 1], 0.066 - 1e-9);
  }
  // The audio thread may still be inside the tap when the recording finishes:
  // what it meters then is dropped.
  auto tap = rig.mic->device->tap;
  std::size_t seen = rig.levels.size();
  rig.stop();
  rig.say("en-US", [](auto& t) { t.final(""); });
  ASSERT_EQ(rig.stops.size(), 1u);
  // Moves past the throttle, so only the end of the recording can explain why the loud buffer
  // yields no level.
  rig.loop.advance(0.1);
  std::vector<float> loud(1024, 0.5f);
  tap(platform::AudioBuffer{loud.data(), 1024, {48000, 1}});
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.levels.size(), seen);
}

}  // namespace
