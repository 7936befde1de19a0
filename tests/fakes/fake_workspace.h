#pragma once
#include <optional>
#include <vector>

#include "platform/workspace.h"

class FakeWorkspace final : public platform::Workspace {
 public:
  std::optional<platform::RunningApplication> frontmostApplication() override { return front; }
  void activate(const platform::RunningApplication& application) override {
    activated.push_back(application);
    front = application;
  }
  bool isCurrentProcess(const platform::RunningApplication& application) override {
    return application.processIdentifier == ownPid;
  }

  static constexpr int ownPid = 4242;
  std::optional<platform::RunningApplication> front;
  std::vector<platform::RunningApplication> activated;
};
