#pragma once
// The tray's icon, popover and web view played by the test: the icon records
// what it shows, the popover where it opened and whether it is shown, and the
// test clicks, presses Escape and drags files as the desktop would.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_web_view.h"
#include "platform/status_item.h"

class FakeStatusItem final : public platform::StatusItem {
 public:
  void setIcon(const platform::StatusIcon& icon) override { icons.push_back(icon); }
  bool isShown() const override { return true; }
  void setMenu(const platform::Menu& m) override { menu = &m; }
  // The host opens its copy of the menu and the user picks `action`.
  void chooseFromMenu(const std::string& action) {
    if (onMenuWillOpen) onMenuWillOpen();
    if (onMenuAction) onMenuAction(action);
  }
  const platform::Menu* menu = nullptr;
  void click(platform::StatusClick::Button button, std::uint32_t flags = 0) {
    if (onClick) onClick({button, {600, 10}, flags});
  }
  std::vector<platform::StatusIcon> icons;
};

class FakePopover final : public platform::Popover {
 public:
  void setContentView(platform::WebView& view) override { content = &view; }
  void showNear(platform::ScreenPoint anchor) override {
    shown = true;
    anchors.push_back(anchor);
  }
  void close() override { shown = false; }
  bool isShown() const override { return shown; }
  bool containsPointer() const override { return pointerInside; }
  platform::ScreenPoint pointer() const override { return pointerAt; }

  bool pressEscape() { return onEscape && onEscape(); }

  platform::WebView* content = nullptr;
  bool shown = false;
  bool pointerInside = false;
  platform::ScreenPoint pointerAt{610, 40};
  std::vector<platform::ScreenPoint> anchors;
};

// Makes the fakes and keeps pointers to them for the test.
struct FakeTrayPlatform {
  platform::TrayPlatform platform() {
    return {[this] {
              auto item = std::make_unique<FakeStatusItem>();
              statusItem = item.get();
              return item;
            },
            [this] {
              auto popover = std::make_unique<FakePopover>();
              this->popover = popover.get();
              ++popoversMade;
              return popover;
            },
            [this](const platform::WebViewConfiguration& c) {
              auto view = std::make_unique<FakeWebView>(c);
              web = view.get();
              return view;
            }};
  }
  FakeStatusItem* statusItem = nullptr;
  FakePopover* popover = nullptr;
  FakeWebView* web = nullptr;
  int popoversMade = 0;
};
