#include "triggers/control_taps.h"

#include <gtest/gtest.h>

#include "base/test_loop.h"
#include "fakes/fake_input.h"
#include "platform/modifiers.h"

namespace {

constexpr std::uint32_t kControl = platform::kControlFlag;
constexpr std::uint32_t kShift = platform::kShiftFlag;
constexpr std::uint32_t kCapsLock = 0x10000;

class ControlTapsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::EventMonitors::setShared(monitors);
    taps->onDouble = [this] { results.push_back("double"); };
    taps->onTriple = [this] { results.push_back("triple"); };
    taps->start();
  }
  void TearDown() override { platform::EventMonitors::setShared(nullptr); }

  // A script of steps: 'v' Control down, '^' Control up, 'k' a key press,
  // 'S' Shift joins, 'C' Control down with Caps Lock on, digits wait tenths
  // of a second, '.' waits 0.05 s.
  void play(const std::string& script) {
    for (char step : script) {
      switch (step) {
        case 'v':
          monitors->send(platform::kFlagsChangedMask, kControl);
          break;
        case 'C':
          monitors->send(platform::kFlagsChangedMask, kControl | kCapsLock);
          break;
        case 'S':
          monitors->send(platform::kFlagsChangedMask, kControl | kShift);
          break;
        case '^':
          monitors->send(platform::kFlagsChangedMask, 0);
          break;
        case 'k':
          monitors->send(platform::kKeyDownMask);
          break;
        case '.':
          loop.advance(0.05);
          break;
        default:
          loop.advance((step - '0') / 10.0);
          break;
      }
    }
  }

  base::TestLoop loop;
  std::shared_ptr<FakeEventMonitors> monitors = std::make_shared<FakeEventMonitors>();
  std::shared_ptr<ControlTaps> taps = std::make_shared<ControlTaps>();
  std::vector<std::string> results;
};

TEST_F(ControlTapsTest, TapSequencesDecideAfterTheQuietPeriod) {
  struct Case {
    const char* script;
    std::vector<std::string> results;
  };
  for (const auto& c : std::vector<Case>{
           {"v.^v.^", {"double"}},
           {"v.^.v.^.v.^", {"triple"}},
           {"v.^v.^v.^v.^v.^", {"triple"}},
           {"v.^", {}},
           {"v.^v.^v5^", {}},       // a slow press breaks the sequence
           {"v.^4v.^", {}},         // a pause longer than the quiet period
           {"vk^v.^", {}},          // Control+key is no tap
           {"vS^v.^", {}},          // Shift joined Control
           {"C.^C.^", {"double"}},  // Caps Lock does not matter
       }) {
    results.clear();
    play(c.script);
    loop.advance(0.349);
    EXPECT_TRUE(results.empty()) << c.script << ": decided before the quiet period";
    loop.advance(0.002);
    EXPECT_EQ(results, c.results) << c.script;
    loop.advance(2);
  }
}

TEST_F(ControlTapsTest, StartTwiceKeepsFourMonitorsAndStopRemovesThem) {
  taps->start();
  EXPECT_EQ(monitors->monitors.size(), 4u);
  taps->stop();
  EXPECT_TRUE(monitors->monitors.empty());
  play("v.^v.^");
  loop.advance(1);
  EXPECT_TRUE(results.empty());
}

}  // namespace
