#pragma once
// The floating recording panel's drawing surface. The HUD (src/ui/hud.h)
// decides everything: sizes, frames, colours, texts, fonts; the panel only
// draws the HudLook it was last given, stays out of the keyboard focus, and
// reports a click on its close button. Main thread only.
//
// Two coordinate systems meet here:
// - part frames in a HudLook are in points inside the pill, origin at its
//   bottom left, y upwards;
// - screens, the pointer and the panel's origin are desktop coordinates,
//   origin at the top left of the desktop, y downwards (as X11 has them).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct HudColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  static constexpr HudColor white(double level, double alpha = 1) { return {level, level, level, alpha}; }
  bool operator==(const HudColor&) const = default;
};

struct HudRect {
  double x = 0, y = 0, width = 0, height = 0;
  double midX() const { return x + width / 2; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool contains(double px, double py) const { return px >= x && px < maxX() && py >= y && py < maxY(); }
  bool operator==(const HudRect&) const = default;
};

struct HudFont {
  enum class Weight { regular, medium, semibold };
  double size = 13;  // points (pixels at scale 1)
  Weight weight = Weight::regular;
  bool tabularDigits = false;  // digits of one width, so a running clock does not jitter
  bool operator==(const HudFont&) const = default;
};

// A line of text: the title, the detail, the timer, or the close button's glyph.
struct HudText {
  enum class Align { left, center, right };
  // Which end gives way when the text does not fit.
  enum class Truncate { head, tail };
  std::string text;
  HudRect frame;
  HudColor color;
  HudFont font;
  Align align = Align::left;
  Truncate truncate = Truncate::head;
  bool visible = true;
  bool operator==(const HudText&) const = default;
};

struct HudLook {
  static constexpr int kBarCount = 8;

  double width = 340;
  double height = 58;
  // The pill: a rounded box with a border.
  HudColor background;
  HudColor border;
  double borderWidth = 0;
  double cornerRadius = 0;

  struct Dot {
    HudRect frame;
    HudColor color;
    double cornerRadius = 0;
    bool visible = false;
    // Opacity 1 → 0.35 over 0.7 s and back, for as long as this stays on.
    bool pulsing = false;
    bool operator==(const Dot&) const = default;
  } dot;

  HudText title, detail, timer, close;

  std::array<HudRect, kBarCount> bars{};
  HudColor barColor;
  double barCornerRadius = 0;
  bool barsVisible = false;

  bool operator==(const HudLook&) const = default;
};

// A monitor: its whole area and the part that panels and docks leave free.
struct HudScreen {
  HudRect frame;
  HudRect visibleFrame;
  bool isMain = false;  // the primary monitor
};

struct HudPoint {
  double x = 0, y = 0;
};

class HudPanel {
 public:
  virtual ~HudPanel() = default;
  // Resizes the panel to look.width × look.height and draws the look.
  virtual void setLook(const HudLook& look) = 0;
  // Moves the panel's top-left corner to (x, y) in desktop coordinates.
  virtual void setOrigin(double x, double y) = 0;
  // Shows the panel above everything without activating it or taking focus.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool isVisible() const = 0;
  // Width in points of `text` drawn in `font` on one line.
  virtual double textWidth(const std::string& text, const HudFont& font) = 0;
  // The monitors in the desktop's order.
  virtual std::vector<HudScreen> screens() = 0;
  virtual HudPoint pointerLocation() = 0;

  // Run on a click of the close button; the click never activates the panel.
  std::function<void()> onCloseClicked;
};

// Makes the panels. The fallback, used until the app installs the desktop's
// factory, makes a panel that draws nothing and only remembers whether it is
// shown (so the HUD runs without a display).
class HudPanelFactory {
 public:
  virtual ~HudPanelFactory() = default;
  virtual std::unique_ptr<HudPanel> makePanel() = 0;

  static HudPanelFactory& shared();
  static void setShared(std::shared_ptr<HudPanelFactory> factory);
};

}  // namespace platform
