#pragma once
// A recording panel played by the test: it keeps every look it was given and
// the order of the calls, answers text widths and screens as the test set
// them, and clicks its close button on request.

#include <ostream>
#include <string>
#include <vector>

#include "platform/hud_panel.h"

namespace platform {
// Readable failures.
inline void PrintTo(const HudRect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
inline void PrintTo(const HudColor& c, std::ostream* os) {
  *os << "rgba(" << c.red << ", " << c.green << ", " << c.blue << ", " << c.alpha << ")";
}
}  // namespace platform

class FakeHudPanel final : public platform::HudPanel {
 public:
  void setLook(const platform::HudLook& look) override {
    looks.push_back(look);
    calls.emplace_back("look");
  }
  void setOrigin(double x, double y) override {
    origin = {x, y};
    calls.emplace_back("origin");
  }
  void show() override {
    visible = true;
    calls.emplace_back("show");
  }
  void hide() override {
    visible = false;
    calls.emplace_back("hide");
  }
  bool isVisible() const override { return visible; }
  // `widthPerByte` points for every byte of the text.
  double textWidth(const std::string& text, const platform::HudFont& font) override {
    measuredFonts.push_back(font);
    return widthPerByte * static_cast<double>(text.size());
  }
  std::vector<platform::HudScreen> screens() override { return screenList; }
  platform::HudPoint pointerLocation() override { return pointer; }

  void clickClose() {
    if (onCloseClicked) onCloseClicked();
  }
  const platform::HudLook& look() const { return looks.back(); }

  std::vector<platform::HudLook> looks;
  std::vector<std::string> calls;
  std::vector<platform::HudFont> measuredFonts;
  platform::HudPoint origin{-1, -1};
  bool visible = false;
  double widthPerByte = 8;
  std::vector<platform::HudScreen> screenList{{{0, 0, 1280, 800}, {0, 0, 1280, 800}, true}};
  platform::HudPoint pointer{100, 100};
};
