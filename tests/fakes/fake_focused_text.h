/*
 * Stands in for the focused text, PRIMARY and speech output: queries are answered at once from
 * fields the test sets, and timeouts are recorded but not waited for.
 */
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/focused_text.h"
#include "platform/primary_selection.h"
#include "platform/speech_synthesizer.h"

class FakeFocusedText final : public platform::FocusedText {
 public:
  platform::FocusedTextAnswer selection(int pid, double timeoutSeconds) override {
    askedPid = pid;
    askedTimeout = timeoutSeconds;
    // Raised after the pid and timeout are stored; as the counter is atomic, a thread that sees
    // the new count also sees those values.
    ++asked;
    return answer;
  }
  platform::FocusedTextAnswer answer;
  int askedPid = 0;
  double askedTimeout = 0;
  std::atomic<int> asked{0};
};

// PRIMARY as owned by `owner` (a window class) holding `text`.
class FakePrimarySelection final : public platform::PrimarySelection {
 public:
  void read(const platform::RunningApplication& application, double timeoutSeconds,
            std::function<void(std::optional<std::string>)> done) override {
    ++reads;
    askedTimeout = timeoutSeconds;
    // Runs before read() returns. An unset or different owner gives nullopt, while a matching
    // owner with empty text gives an empty string.
    done(owner && *owner == application.windowClass ? std::optional<std::string>(text) : std::nullopt);
  }
  std::optional<std::string> owner;
  std::string text;
  int reads = 0;
  double askedTimeout = 0;
};

class FakeSpeechSynthesizer final : public platform::SpeechSynthesizer {
 public:
  void stopSpeaking() override { calls.push_back("stop"); }
  void speak(const std::string& text) override { calls.push_back("speak " + text); }
  std::vector<std::string> calls;
};
