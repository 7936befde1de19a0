/*
 * Drives a small floating pill that shows recording state, a timer, partial text, sound level bars
 * and short messages. The whole appearance lives in look_: methods change it and show() sends it
 * to the panel, which is created on first need. style() fills in what depends on the mode and
 * layout() what depends on the width, so both run after a mode change. Two delayed jobs exist, the
 * timer tick and the automatic hide, and a method that changes what is displayed must cancel the
 * ones that no longer apply.
 */
#include "ui/hud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "base/clock.h"
#include "base/text.h"

using platform::HudColor;
using platform::HudFont;
using platform::HudLook;
using platform::HudRect;
using platform::HudText;

namespace {

using Weight = HudFont::Weight;

constexpr HudColor kRed{1.0, 0.27, 0.23};
constexpr HudColor kViolet{0.66, 0.45, 1.0};
constexpr HudColor kGreen{0.2, 0.85, 0.45};
constexpr HudColor kTeal{0.2, 0.8, 0.8};
constexpr HudColor kTimerColor = HudColor::white(0.7);
constexpr HudColor kTimerWarn{1.0, 0.62, 0.2};
constexpr HudColor kTimerUrgent{1.0, 0.3, 0.25};
constexpr HudColor kLoudDot{0.2, 0.95, 0.45};
constexpr HudColor kQuietDot{0.13, 0.6, 0.32};
constexpr HudFont kTitleFont{14, Weight::semibold};

// The per-mode part of the look. The initialisers in styleOf() are positional, so the order of the
// fields matters.
struct ModeStyle {
  const char* title;
  HudColor dot;
  HudColor border;
  bool titleInDotColor;
  bool dotShown;
  bool timerShown;  // and the close button
  bool barsShown;
  bool pulses;
};

const ModeStyle& styleOf(HUD::Mode mode) {
  static const ModeStyle recording{"Recording...", kRed, HudColor::white(0.25), false, true, true, false, true};
  static const ModeStyle prompt{"Prompt Mode...", kViolet, {0.45, 0.35, 0.95}, true, true, true, false, true};
  static const ModeStyle live{"Live", kGreen, {0.13, 0.45, 0.28}, true, true, true, true, true};
  static const ModeStyle processing{"", kTeal, HudColor::white(0.25), true, true, false, false, false};
  static const ModeStyle message{"", HudColor::white(0.85), HudColor::white(0.25), true, false, false, false, false};
  switch (mode) {
    case HUD::Mode::recording:
      return recording;
    case HUD::Mode::prompt:
      return prompt;
    case HUD::Mode::live:
      return live;
    case HUD::Mode::processing:
      return processing;
    case HUD::Mode::message:
      break;
  }
  return message;
}

HudText label(HudFont font, HudColor color) {
  HudText text;
  text.font = font;
  text.color = color;
  return text;
}

// The generator lives inside the returned function and advances with each call, giving values from
// 0 up to but not including 1.
std::function<double()> systemRandom() {
  return [engine = std::mt19937(std::random_device{}()),
          uniform = std::uniform_real_distribution<double>(0, 1)]() mutable { return uniform(engine); };
}

}  // namespace

// Callbacks use shared_from_this(), which needs the HUD to be owned by a shared_ptr. That is also
// why the constructor only fills in look_ and leaves the panel to ensure().
std::shared_ptr<HUD> HUD::make(std::unique_ptr<platform::HudPanel> panel) {
  return std::shared_ptr<HUD>(new HUD(std::move(panel)));
}

HUD::HUD(std::unique_ptr<platform::HudPanel> panel) : supplied_(std::move(panel)), random_(systemRandom()) {
  look_.background = HudColor::white(0.06, 0.96);
  look_.cornerRadius = 29;
  look_.borderWidth = 1.5;
  look_.dot.cornerRadius = 6;
  look_.title = label(kTitleFont, HudColor::white(0.95));
  look_.detail = label({11.5, Weight::regular}, HudColor::white(0.62));
  look_.timer = label({13, Weight::medium, true}, kTimerColor);
  look_.timer.align = HudText::Align::right;
  look_.close = label({13, Weight::medium}, HudColor::white(0.6));
  look_.close.text = "✕";
  look_.close.align = HudText::Align::center;
  look_.barColor = {0.2, 0.85, 0.45, 0.9};
  look_.barCornerRadius = 1.5;
  style();
  layout(kPillWidth);
}

// Uses the panel given to make() if there is one, otherwise the factory's. The close callback
// holds the HUD weakly, since the HUD owns the panel and a strong reference would form a cycle.
// onClose is looked up at the click, so it may be set later.
platform::HudPanel& HUD::ensure() {
  if (!panel_) {
    panel_ = supplied_ ? std::move(supplied_) : platform::HudPanelFactory::shared().makePanel();
    panel_->onCloseClicked = dispatch::weakly(shared_from_this(), [](HUD& hud) {
      if (hud.onClose) hud.onClose();
    });
  }
  return *panel_;
}

// Sends the look without making the panel visible. Before a panel exists, changes simply collect
// in look_.
void HUD::show() {
  if (panel_) panel_->setLook(look_);
}

// Also resets the timer and dot colours. updateTimer() and setLevel() put theirs back when they
// next run.
void HUD::style() {
  const ModeStyle& s = styleOf(mode_);
  look_.dot.color = s.dot;
  look_.dot.visible = s.dotShown;
  look_.dot.pulsing = s.pulses;
  look_.border = s.border;
  look_.title.color = s.titleInDotColor ? s.dot : HudColor::white(0.95);
  look_.title.truncate = mode_ == Mode::message ? HudText::Truncate::tail : HudText::Truncate::head;
  look_.timer.visible = s.timerShown;
  look_.timer.color = kTimerColor;
  look_.close.visible = s.timerShown;
  look_.barsVisible = s.barsShown;
}

// Widths are chosen so that neighbours do not overlap. When recording, the title ends at width -
// 96, just before the timer at width - 92. In live mode it ends at width - 150, where the bars
// begin. Bars are 4 wide and start 7 apart, leaving gaps of 3.
void HUD::layout(double width) {
  look_.width = width;
  look_.height = kHeight;
  look_.dot.frame = {20, 23, 12, 12};
  switch (mode_) {
    case Mode::recording:
    case Mode::prompt:
      look_.title.frame = {44, 29, width - 140, 18};
      break;
    case Mode::live:
      look_.title.frame = {44, 29, width - 194, 18};
      break;
    case Mode::processing:
      look_.title.frame = {44, 19, width - 62, 18};
      break;
    case Mode::message:
      look_.title.frame = {22, 19, width - 40, 18};
      break;
  }
  look_.detail.frame = {look_.title.frame.x, 12, look_.title.frame.width, 15};
  look_.detail.visible = isRecording(mode_);
  look_.timer.frame = {width - 92, 20.5, 48, 17};
  look_.close.frame = {width - 38, 17, 24, 24};
  for (int i = 0; i < HudLook::kBarCount; ++i) look_.bars[i] = {width - 150 + 7.0 * i, 27.5, 4, 3};
}

// Prefers the screen under the pointer, then the main one, then the first, and does nothing if
// there is none. It reads look_.width, so layout() must come before it. On an area from x 0 to
// 1440, a pill 300 wide starts at 570.
void HUD::place() {
  if (!panel_) return;
  const auto screens = panel_->screens();
  const auto pointer = panel_->pointerLocation();
  auto screen = std::find_if(screens.begin(), screens.end(),
                             [&](const auto& s) { return s.frame.contains(pointer.x, pointer.y); });
  if (screen == screens.end())
    screen = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.isMain; });
  if (screen == screens.end()) screen = screens.begin();
  if (screen == screens.end()) return;
  // 40 points above the bottom of the free area; desktop y grows downwards.
  const HudRect& area = screen->visibleFrame;
  panel_->setOrigin(area.midX() - look_.width / 2, area.maxY() - 40 - kHeight);
}

void HUD::showRecording(Mode mode) {
  // Without this, the pending hide of an earlier message would close the new recording.
  hideWork_.cancel();
  mode_ = mode;
  started_ = base::Clock::shared().monotonic();
  limitFired_ = false;
  auto& panel = ensure();
  look_.detail.text.clear();
  look_.title.text = styleOf(mode).title;
  style();
  layout(kPillWidth);
  show();
  // A pill already on screen keeps its position instead of jumping to the pointer's screen.
  if (!panel.isVisible()) {
    place();
    panel.show();
  }
  stopTick();
  updateTimer();
  scheduleTick();
}

// Changes the mode of a running recording while keeping its start time, partial text and tick. If
// none is visible, a new recording starts.
void HUD::switchMode(Mode mode) {
  if (!isVisible() || !isRecording(mode_)) {
    showRecording(mode);
    return;
  }
  mode_ = mode;
  look_.title.text = styleOf(mode).title;
  style();
  layout(kPillWidth);
  show();
}

void HUD::updateTimer() {
  const auto seconds = static_cast<long long>(std::floor(base::Clock::shared().monotonic() - started_));
  // Guards against a negative time. 125.9 seconds show as "2:05", and minutes run on past an hour,
  // so 3725 seconds show as "62:05".
  const long long s = std::max(0LL, seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  look_.timer.text = text;
  // Urgent is tested first, so it wins once both thresholds are passed.
  if (s >= kUrgentAt) {
    look_.timer.color = kTimerUrgent;
  } else if (s >= kWarnAt) {
    look_.timer.color = kTimerWarn;
  }
  show();
  // Fires once per recording. Live mode has no limit, but switching from it to another recording
  // mode after the limit fires on the next update.
  if (s >= kLimitAt && !limitFired_ && mode_ != Mode::live) {
    limitFired_ = true;
    if (onTimeLimit) onTimeLimit();
  }
}

void HUD::scheduleTick() {
  // The next tick is booked before this one's work, so a hide() from
  // onTimeLimit cancels it.
  tick_.schedule(dispatch::main(), kTickInterval, dispatch::weakly(shared_from_this(), [](HUD& hud) {
                   hud.scheduleTick();
                   hud.updateTimer();
                 }));
}

void HUD::partial(const std::string& text) {
  if (!isVisible() || !isRecording(mode_)) return;
  std::string shown = text::trimmed(text);
  // Counts graphemes, not bytes, so no character is split. The end is kept because the newest
  // words are there.
  if (text::graphemeCount(shown) > kPartialLength) shown = "…" + text::graphemeSuffix(shown, kPartialLength);
  look_.detail.text = std::move(shown);
  show();
}

void HUD::setLevel(float level) {
  // NaN is tested separately because clamp would let it through.
  level_ = std::isnan(level) ? 0.0F : std::clamp(level, 0.0F, 1.0F);
  if (mode_ != Mode::live) return;
  for (int i = 0; i < HudLook::kBarCount; ++i) {
    // The random factor lies between 0.55 and 1, so bars differ at the same level. At level 1 with
    // a random value of 0.5 the height is 20.15, or 16.12 for odd bars. Silence gives the minimum
    // of 3.
    double h = level_ * 26.0 * (0.55 + 0.45 * random_());
    if (i % 2 == 1) h *= 0.8;
    h = std::max(h, 3.0);
    look_.bars[i].height = h;
    look_.bars[i].y = (kHeight - h) / 2;
  }
  look_.dot.color = level_ > 0.25F ? kLoudDot : kQuietDot;
  show();
}

// During a visible recording the text goes into the detail line, where `seconds` has no effect and
// the next partial text replaces it.
void HUD::note(const std::string& text, double seconds) {
  if (isRecording(mode_) && isVisible()) {
    look_.detail.text = text;
    show();
    return;
  }
  flash(text, seconds);
}

// Shared start of flash() and processing(). It leaves layout and display to the caller, because
// flash() needs the panel to measure its text before the width is known.
platform::HudPanel& HUD::showStill(Mode mode, const std::string& title) {
  hideWork_.cancel();
  stopTick();
  mode_ = mode;
  auto& panel = ensure();
  look_.title.text = title;
  look_.detail.text.clear();
  style();
  return panel;
}

void HUD::flash(const std::string& text, double seconds) {
  auto& panel = showStill(Mode::message, text);
  // Text 100 wide gives 160, raised to 220. Text 700 wide gives 760, cut to 620, and its end is
  // truncated.
  layout(std::clamp(panel.textWidth(text, kTitleFont) + 60, 220.0, 620.0));
  show();
  // Placed again even when visible, since the new width moves the centred origin.
  place();
  panel.show();
  hideWork_.schedule(dispatch::main(), seconds, dispatch::weakly(shared_from_this(), [](HUD& hud) { hud.hide(); }));
}

// Has no automatic hide, so it stays until another call replaces or hides it.
void HUD::processing(const std::string& text) {
  auto& panel = showStill(Mode::processing, text);
  layout(kPillWidth);
  show();
  if (!panel.isVisible()) {
    place();
    panel.show();
  }
}

// Leaves mode_ as it was, which is why other methods test isVisible() together with isRecording().
void HUD::hide() {
  hideWork_.cancel();
  stopTick();
  if (panel_) panel_->hide();
}
