#pragma once
// The recording panel: a small pill at the bottom centre of the screen under
// the pointer that shows what dictation is doing — a pulsing dot, a title and
// the elapsed time while recording (plain, prompt or live), the latest partial
// text, level bars in live mode, a processing state, and short messages that
// hide themselves. It never takes the keyboard focus.
//
// The HUD computes the whole look; the platform panel (platform/hud_panel.h)
// only draws it. The panel is made on first use and kept for the life of the
// HUD. Main thread only; the clock tick and a message's self-hide hold the HUD
// weakly and do nothing once it is gone.

#include <functional>
#include <memory>
#include <string>

#include "base/dispatch.h"
#include "platform/hud_panel.h"

class HUD : public std::enable_shared_from_this<HUD> {
 public:
  enum class Mode { recording, prompt, live, processing, message };

  static constexpr double kPillWidth = 340;
  static constexpr double kHeight = 58;
  static constexpr double kTickInterval = 0.25;
  // Seconds of recording at which the timer turns orange, then red, and the
  // recording is stopped (live mode has no limit).
  static constexpr int kWarnAt = 600;
  static constexpr int kUrgentAt = 660;
  static constexpr int kLimitAt = 720;
  static constexpr std::size_t kPartialLength = 60;

  // panel == nullptr: the platform's panel from the port's shared factory.
  static std::shared_ptr<HUD> make(std::unique_ptr<platform::HudPanel> panel = nullptr);
  HUD(const HUD&) = delete;
  HUD& operator=(const HUD&) = delete;

  // Starts showing a recording in one of the three recording modes; the clock restarts.
  void showRecording(Mode mode);
  // Changes between recording modes keeping the clock; from anything else it
  // starts a new recording.
  void switchMode(Mode mode);
  // The latest partial transcript on the second line, while recording.
  void partial(const std::string& text);
  // The input level, 0…1, for the live bars.
  void setLevel(float level);
  // A remark on the second line while recording; otherwise a message.
  void note(const std::string& text, double seconds = 3.0);
  // A message that hides itself after `seconds`.
  void flash(const std::string& text, double seconds = 2.2);
  void processing(const std::string& text = "Processing...");
  void hide();

  std::function<void()> onClose;
  // Once per recording when it reaches 12 minutes, except in live mode.
  std::function<void()> onTimeLimit;

  // What the panel shows, for the owner and tests.
  Mode mode() const { return mode_; }
  std::string title() const { return look_.title.text; }
  std::string detail() const { return look_.detail.text; }
  bool isVisible() const { return panel_ && panel_->isVisible(); }
  float level() const { return level_; }

  // Where the bars' random factors come from: numbers uniform in [0, 1).
  // Tests make them fixed.
  void setRandomSource(std::function<double()> uniform) { random_ = std::move(uniform); }

 private:
  explicit HUD(std::unique_ptr<platform::HudPanel> panel);
  static bool isRecording(Mode mode) { return mode == Mode::recording || mode == Mode::prompt || mode == Mode::live; }
  platform::HudPanel& ensure();
  // Enters a mode without a clock (processing, message) showing `title`.
  platform::HudPanel& showStill(Mode mode, const std::string& title);
  void style();
  void layout(double width);
  void place();
  void show();
  void updateTimer();
  void scheduleTick();
  void stopTick() { tick_.cancel(); }

  std::unique_ptr<platform::HudPanel> panel_;
  std::unique_ptr<platform::HudPanel> supplied_;  // given to make(), wired on first use
  platform::HudLook look_;
  Mode mode_ = Mode::message;
  double started_ = 0;
  bool limitFired_ = false;
  float level_ = 0;
  dispatch::DelayedSlot tick_;
  dispatch::DelayedSlot hideWork_;
  std::function<double()> random_;
};
