// The recording panel in virtual time on a fake panel: what each mode shows,
// the running clock and its limit, partial texts, messages that hide
// themselves, the live bars, placement on the screen under the pointer and
// the close button.

#include "ui/hud.h"

#include <gtest/gtest.h>

#include "base/test_loop.h"
#include "fakes/fake_hud_panel.h"

namespace {

using Mode = HUD::Mode;
using platform::HudColor;
using platform::HudRect;
using platform::HudText;

// The clock's warning colours: orange from 10:00, red from 11:00, one minute before the limit.
constexpr HudColor kOrange{1.0, 0.62, 0.2};
constexpr HudColor kRed{1.0, 0.3, 0.25};

// Runs the panel logic on virtual time with a fake panel that records each look it is given. Tests
// call the HUD and read back the last look.
class HudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<FakeHudPanel>();
    // Taken before ownership moves into the HUD. The pointer is good for as long as the HUD lives,
    // so it must not be used once a test has reset it.
    panel = owned.get();
    hud = HUD::make(std::move(owned));
    // Reads the member at each call, so a test can fix the bars' random factor by setting
    // randomValue.
    hud->setRandomSource([this] { return randomValue; });
  }
  const platform::HudLook& look() const { return panel->look(); }

  base::TestLoop loop;
  FakeHudPanel* panel = nullptr;
  std::shared_ptr<HUD> hud;
  double randomValue = 0;
};

TEST_F(HudTest, EachModeHasItsLook) {
  struct Case {
    std::function<void(HUD&)> show;
    Mode mode;
    std::string title;
    HudColor dot;
    bool pulsing, timerAndClose, bars, detail;
    HudRect titleFrame;
  };
  // clang-format off
  const Case cases[] = {
      {[](HUD& h) { h.showRecording(Mode::recording); }, Mode::recording, "Recording...", {1.0, 0.27, 0.23}, true, true, false, true, {44, 29, 200, 18}},
      {[](HUD& h) { h.showRecording(Mode::prompt); }, Mode::prompt, "Prompt Mode...", {0.66, 0.45, 1.0}, true, true, false, true, {44, 29, 200, 18}},
      {[](HUD& h) { h.showRecording(Mode::live); }, Mode::live, "Live", {0.2, 0.85, 0.45}, true, true, true, true, {44, 29, 146, 18}},
      {[](HUD& h) { h.processing(); }, Mode::processing, "Processing...", {0.2, 0.8, 0.8}, false, false, false, false, {44, 19, 278, 18}},
      {[](HUD& h) { h.processing("Asking the assistant..."); }, Mode::processing, "Asking the assistant...", {0.2, 0.8, 0.8}, false, false, false, false, {44, 19, 278, 18}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The rows follow one another on the same panel without hiding it, so each mode must also undo
    // what the previous one showed. The live title is narrower than the others: it starts at 44
    // and ends at 190, where the bars begin.
    c.show(*hud);
    EXPECT_EQ(hud->mode(), c.mode);
    EXPECT_EQ(hud->title(), c.title);
    EXPECT_TRUE(hud->isVisible());
    EXPECT_EQ(look().width, 340);
    EXPECT_EQ(look().height, 58);
    EXPECT_EQ(look().title.text, c.title);
    EXPECT_EQ(look().dot.color, c.dot);
    EXPECT_TRUE(look().dot.visible);
    EXPECT_EQ(look().dot.pulsing, c.pulsing);
    EXPECT_EQ(look().timer.visible, c.timerAndClose);
    EXPECT_EQ(look().close.visible, c.timerAndClose);
    EXPECT_EQ(look().barsVisible, c.bars);
    EXPECT_EQ(look().detail.visible, c.detail);
    EXPECT_EQ(look().title.frame, c.titleFrame);
    EXPECT_EQ(look().title.truncate, HudText::Truncate::head);
  }
}

TEST_F(HudTest, TimerCountsAndChangesColourNearTheLimit) {
  hud->showRecording(Mode::recording);
  EXPECT_EQ(look().timer.text, "0:00");
  EXPECT_EQ(look().timer.frame, (HudRect{248, 20.5, 48, 17}));
  const struct {
    double at;
    std::string text;
    HudColor color;
  } table[] = {
      {0.25, "0:00", HudColor::white(0.7)},
      {65, "1:05", HudColor::white(0.7)},
      {599.75, "9:59", HudColor::white(0.7)},
      {600, "10:00", kOrange},
      {659.75, "10:59", kOrange},
      {660, "11:00", kRed},
  };
  double now = 0;
  for (const auto& row : table) {
    // The times in the table count from the start of the recording, so the loop is moved by the
    // difference to the row before. Parts of a second are cut: 599.75 s still reads 9:59.
    loop.advance(row.at - now);
    now = row.at;
    EXPECT_EQ(look().timer.text, row.text) << row.at;
    EXPECT_EQ(look().timer.color, row.color) << row.at;
  }
}

TEST_F(HudTest, TimeLimitRunsOnceAtTwelveMinutesExceptLive) {
  for (Mode mode : {Mode::recording, Mode::prompt, Mode::live}) {
    SCOPED_TRACE(static_cast<int>(mode));
    int fired = 0;
    hud->onTimeLimit = [&] { ++fired; };
    // Starting a recording again resets both the clock and the once-only limit, which lets one
    // panel serve the three modes.
    hud->showRecording(mode);
    loop.advance(719.75);
    EXPECT_EQ(fired, 0);
    loop.advance(0.25);
    EXPECT_EQ(look().timer.text, "12:00");
    EXPECT_EQ(look().timer.color, kRed);
    // Two minutes past the limit the clock has gone on to 14:00. The callback does not stop it,
    // and must not run again on later ticks.
    loop.advance(120);
    EXPECT_EQ(fired, mode == Mode::live ? 0 : 1);
    EXPECT_EQ(look().timer.text, "14:00");
  }
}

TEST_F(HudTest, HidingFromTheTimeLimitStopsTheClock) {
  // The panel is hidden from inside the clock's own callback, so the tick in progress must cope
  // with the clock being stopped under it.
  hud->onTimeLimit = [&] { hud->hide(); };
  hud->showRecording(Mode::recording);
  loop.advance(720);
  EXPECT_FALSE(hud->isVisible());
  const auto looks = panel->looks.size();
  loop.advance(10);
  EXPECT_EQ(panel->looks.size(), looks);
}

TEST_F(HudTest, SwitchModeKeepsTheClockWhileRecordingAndRestartsOtherwise) {
  hud->showRecording(Mode::recording);
  loop.advance(30);
  hud->switchMode(Mode::prompt);
  // One more tick brings the clock to 30.25 s, shown as 0:30; a restarted clock would show 0:00.
  loop.advance(0.25);
  EXPECT_EQ(hud->title(), "Prompt Mode...");
  EXPECT_EQ(look().title.color, (HudColor{0.66, 0.45, 1.0}));
  EXPECT_EQ(look().timer.text, "0:30");

  hud->flash("Copied");
  loop.advance(1);
  // A message is showing, not a recording, so switching starts a new clock. It also has to cancel
  // the message's pending hide, which would fall within the five seconds below.
  hud->switchMode(Mode::live);
  EXPECT_EQ(hud->mode(), Mode::live);
  EXPECT_EQ(look().timer.text, "0:00");
  loop.advance(5);  // the message's self-hide was cancelled
  EXPECT_TRUE(hud->isVisible());
  EXPECT_EQ(look().timer.text, "0:05");

  hud->hide();
  hud->switchMode(Mode::recording);  // hidden: a new recording
  EXPECT_TRUE(hud->isVisible());
  EXPECT_EQ(look().timer.text, "0:00");
}

TEST_F(HudTest, PartialShowsTheTrimmedEndOfTheText) {
  std::string hundred;
  // Forty one-byte letters and sixty two-byte ones make 100 characters in 160 bytes. The cut keeps
  // the last 60 characters; counting bytes would keep just thirty of them.
  for (int i = 0; i < 100; ++i) hundred += i < 40 ? "a" : "ü";  // two bytes each at the end
  std::string lastSixty;
  for (int i = 0; i < 60; ++i) lastSixty += "ü";

  hud->partial("before any recording");
  EXPECT_EQ(hud->detail(), "");
  hud->showRecording(Mode::recording);
  hud->partial("  hello there\n");
  EXPECT_EQ(hud->detail(), "hello there");
  hud->partial(" " + hundred + " ");
  EXPECT_EQ(hud->detail(), "…" + lastSixty);

  hud->flash("Copied");
  // Recognised words can still arrive after the recording has ended, and must not write over the
  // message.
  hud->partial("late words");
  EXPECT_EQ(hud->detail(), "");
  EXPECT_EQ(hud->title(), "Copied");
}

TEST_F(HudTest, FlashSizesThePillToItsText) {
  const struct {
    std::string text;
    // The width follows the measured text between a least of 220 and a most of 620; thirty
    // characters fall in between at 300.
    double width;
  } table[] = {{"OK", 220}, {std::string(30, 'x'), 300}, {std::string(200, 'x'), 620}};
  for (const auto& row : table) {
    hud->flash(row.text);
    EXPECT_EQ(hud->mode(), Mode::message);
    EXPECT_EQ(look().width, row.width);
    EXPECT_EQ(look().title.frame, (HudRect{22, 19, row.width - 40, 18}));
    EXPECT_EQ(look().title.truncate, HudText::Truncate::tail);
    EXPECT_EQ(look().title.color, HudColor::white(0.85));
    EXPECT_FALSE(look().dot.visible);
    EXPECT_FALSE(look().timer.visible);
    EXPECT_FALSE(look().detail.visible);
    // The pill is centred on 640 again for each width, even though it is already visible from the
    // second row on.
    EXPECT_EQ(panel->origin.x, 640 - row.width / 2);
  }
  EXPECT_EQ(panel->measuredFonts.back(), (platform::HudFont{14, platform::HudFont::Weight::semibold}));
}

TEST_F(HudTest, MessageHidesItselfUnlessSomethingElseIsShownFirst) {
  hud->flash("Saved", 2.2);
  loop.advance(2.1);
  EXPECT_TRUE(hud->isVisible());
  loop.advance(0.1);
  EXPECT_FALSE(hud->isVisible());

  const std::function<void(HUD&)> next[] = {
      [](HUD& h) { h.showRecording(Mode::recording); },
      [](HUD& h) { h.processing(); },
      [](HUD& h) { h.flash("Second", 10); },
  };
  // Each successor comes one second into a two-second message. If the first hide were still
  // pending, it would strike during the five seconds that follow; the second message lasts ten, so
  // it is still up.
  for (const auto& show : next) {
    hud->flash("First", 2);
    loop.advance(1);
    show(*hud);
    loop.advance(5);
    EXPECT_TRUE(hud->isVisible());
    hud->hide();
  }
}

TEST_F(HudTest, NoteChangesOnlyTheSecondLineWhileRecording) {
  hud->showRecording(Mode::recording);
  auto before = look();
  hud->note("Selection captured");
  auto after = look();
  EXPECT_EQ(after.detail.text, "Selection captured");
  // With the second line put back, the two looks must be equal, which shows that nothing else
  // changed.
  after.detail.text = before.detail.text;
  EXPECT_EQ(after, before);

  hud->hide();
  // With no recording on screen there is no second line to write to, so the note becomes a message
  // of its own and goes after three seconds.
  hud->note("Shortcut taken by another application");
  EXPECT_EQ(hud->mode(), Mode::message);
  EXPECT_EQ(hud->title(), "Shortcut taken by another application");
  loop.advance(2.9);
  EXPECT_TRUE(hud->isVisible());
  loop.advance(0.1);
  EXPECT_FALSE(hud->isVisible());
}

TEST_F(HudTest, LevelDrivesTheBarsInLiveModeOnly) {
  hud->setLevel(1.5);
  EXPECT_EQ(hud->level(), 1.0F);
  hud->showRecording(Mode::recording);
  const auto looks = panel->looks.size();
  hud->setLevel(0.8F);
  // Outside live mode a level is stored but causes no redraw.
  EXPECT_EQ(panel->looks.size(), looks);

  hud->showRecording(Mode::live);
  randomValue = 0;  // the smallest factor, 0.55
  hud->setLevel(1);
  for (int i = 0; i < 8; ++i) {
    // At full level a bar is 26 × 0.55 = 14.3 high, and every second one 0.8 of that, 11.44. Both
    // are centred in the height of 58, so the taller starts at (58 − 14.3) ÷ 2 = 21.85.
    const double h = i % 2 ? 26 * 0.55 * 0.8 : 26 * 0.55;
    EXPECT_NEAR(look().bars[i].height, h, 1e-9) << i;
    EXPECT_NEAR(look().bars[i].y, (58 - h) / 2, 1e-9) << i;
    EXPECT_EQ(look().bars[i].x, 190 + 7 * i);
  }
  EXPECT_EQ(look().dot.color, (HudColor{0.2, 0.95, 0.45}));

  for (float silent : {0.0F, -2.0F}) {
    hud->setLevel(silent);
    // Silence leaves a bar 3 high, centred at (58 − 3) ÷ 2 = 27.5, and a level below zero counts
    // as silence.
    for (const auto& bar : look().bars) EXPECT_EQ(bar, (HudRect{bar.x, 27.5, 4, 3}));
  }
  // The dot brightens above 0.25, not at it.
  for (float level : {0.0F, 0.25F, 0.26F}) {
    hud->setLevel(level);
    EXPECT_EQ(look().dot.color, (level > 0.25F ? HudColor{0.2, 0.95, 0.45} : HudColor{0.13, 0.6, 0.32})) << level;
  }
}

TEST_F(HudTest, PlacesThePillUnderThePointer) {
  const platform::HudScreen left{{0, 0, 1280, 800}, {0, 30, 1280, 770}, true};
  const platform::HudScreen right{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1050}, false};
  const struct {
    platform::HudPoint pointer;
    double x, y;
  } table[] = {
      {{2000, 500}, 1280 + 960 - 170, 1050 - 40 - 58},
      {{10, 10}, 640 - 170, 800 - 40 - 58},
      {{5000, 5000}, 640 - 170, 800 - 40 - 58},  // on no screen: the main one
  };
  panel->screenList = {left, right};
  for (const auto& row : table) {
    panel->pointer = row.pointer;
    hud->showRecording(Mode::recording);
    EXPECT_EQ(panel->origin.x, row.x);
    EXPECT_EQ(panel->origin.y, row.y);
    // A panel already on screen stays where it is, so it is hidden to make the next row place it
    // afresh.
    hud->hide();
  }

  panel->screenList.clear();
  panel->origin = {-1, -1};
  // Without a screen there is nothing to place it on: the origin keeps its marker value, and the
  // panel is shown all the same.
  hud->flash("No screen");
  EXPECT_EQ(panel->origin.x, -1);
  EXPECT_TRUE(hud->isVisible());
}

TEST_F(HudTest, ShownPanelIsSizedBeforeItIsPlacedAndShown) {
  hud->showRecording(Mode::recording);
  ASSERT_GE(panel->calls.size(), 3U);
  // Placement depends on the width and height, so the look must be set first; showing comes last
  // so that the panel does not appear in the wrong place.
  EXPECT_EQ((std::vector<std::string>(panel->calls.begin(), panel->calls.begin() + 3)),
            (std::vector<std::string>{"look", "origin", "show"}));
  panel->calls.clear();
  hud->processing();  // already shown: stays where it is
  EXPECT_EQ(panel->calls, std::vector<std::string>{"look"});
}

TEST_F(HudTest, CloseButtonRunsOnClose) {
  int closed = 0;
  hud->onClose = [&] { ++closed; };
  hud->showRecording(Mode::recording);
  panel->clickClose();
  EXPECT_EQ(closed, 1);

  // The recording's clock is still running. Advancing the loop afterwards checks that no tick
  // reaches the destroyed HUD.
  hud.reset();  // the panel's callback and the clock outlive nothing
  loop.advance(1);
}

TEST(HudFallbackTest, RunsWithoutADisplay) {
  base::TestLoop loop;
  auto hud = HUD::make();
  EXPECT_FALSE(hud->isVisible());
  hud->showRecording(Mode::recording);
  EXPECT_TRUE(hud->isVisible());
  hud->flash("Hello");
  // The message was given no duration, so this is the default one.
  loop.advance(2.2);
  EXPECT_FALSE(hud->isVisible());
}

}  // namespace
