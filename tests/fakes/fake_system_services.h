/*
 * Plays the login item, accessibility and settings services from plain fields that a test sets
 * beforehand or reads afterwards.
 */
#pragma once
#include <string>
#include <vector>

#include "platform/system_services.h"

class FakeLoginItem final : public platform::LoginItem {
 public:
  bool isEnabled() override { return enabled; }
  Result<void> enable() override { return change(true); }
  Result<void> disable() override { return change(false); }

  bool enabled = false;
  std::string failure;  // non-empty: changes fail with this description

 private:
  Result<void> change(bool on) {
    // Checked before the write, so a failed change keeps the old state: with enabled false and
    // failure "denied", enable() fails and isEnabled() still answers false.
    if (!failure.empty()) return Result<void>::failure(failure);
    enabled = on;
    return {};
  }
};

class FakeAccessibility final : public platform::Accessibility {
 public:
  bool isTrusted() override { return trusted; }
  bool requestPermission() override {
    // Asking is only counted; the answer changes when the test sets trusted.
    ++prompts;
    return trusted;
  }
  bool trusted = false;
  int prompts = 0;
};

class FakeSystemSettings final : public platform::SystemSettings {
 public:
  void openPrivacyPane(const std::string& pane) override { panes.push_back(pane); }
  bool openURL(const std::string& url) override {
    urls.push_back(url);
    return true;
  }
  std::vector<std::string> panes;
  std::vector<std::string> urls;
};
