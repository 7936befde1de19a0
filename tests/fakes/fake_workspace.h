/*
 * Keeps the frontmost application in a field that activation overwrites, and logs activations and
 * terminal questions for the test to check.
 */
#pragma once
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/dispatch.h"
#include "platform/workspace.h"

class FakeWorkspace final : public platform::Workspace {
 public:
  std::optional<platform::RunningApplication> frontmostApplication() override { return front; }
  // The window manager answers on the next turn of the main loop.
  void activate(const platform::RunningApplication& application, std::function<void()> done) override {
    activated.push_back(application);
    // Takes effect at once, while done waits in the main queue: a test sees the new front before
    // the callback has run.
    front = application;
    dispatch::main().async(std::move(done));
  }
  bool isCurrentProcess(const platform::RunningApplication& application) override {
    // Only the process identifier is compared, so 4242 counts as this process whatever else
    // differs.
    return application.processIdentifier == ownPid;
  }
  bool runsTerminal(const platform::RunningApplication& application) override {
    terminalQuestions.push_back(application);
    return terminalPids.contains(application.processIdentifier);
  }

  static constexpr int ownPid = 4242;
  std::optional<platform::RunningApplication> front;
  std::vector<platform::RunningApplication> activated;
  std::set<int> terminalPids;  // processes that hold a pseudo-terminal master
  std::vector<platform::RunningApplication> terminalQuestions;
};
