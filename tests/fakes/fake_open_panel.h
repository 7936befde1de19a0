#pragma once
// An open panel played by the test: it records how it was shown, stays open
// until the test chooses (or cancels), and counts the requests to raise it.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/open_panel.h"

class FakeOpenPanel final : public platform::OpenPanel {
 public:
  void begin(const platform::OpenPanelOptions& o, platform::Window* parent,
             std::function<void(std::vector<std::string>)> done) override {
    ++begun;
    options = o;
    shownOver = parent;
    pending = std::move(done);
  }
  void bringToFront() override { ++raised; }
  bool isOpen() const { return static_cast<bool>(pending); }
  // The user confirms `paths`; none: cancels.
  void choose(std::vector<std::string> paths) {
    auto done = std::move(pending);
    pending = nullptr;
    done(std::move(paths));
  }
  platform::OpenPanelOptions options;
  platform::Window* shownOver = nullptr;
  std::function<void(std::vector<std::string>)> pending;
  int begun = 0;
  int raised = 0;
};
