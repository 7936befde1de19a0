#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "platform/focused_text.h"
#include "platform/speech_synthesizer.h"

class FakeFocusedText final : public platform::FocusedText {
 public:
  platform::FocusedTextAnswer selection(int pid, double timeoutSeconds) override {
    askedPid = pid;
    askedTimeout = timeoutSeconds;
    ++asked;
    return answer;
  }
  platform::FocusedTextAnswer answer;
  int askedPid = 0;
  double askedTimeout = 0;
  std::atomic<int> asked{0};
};

class FakeSpeechSynthesizer final : public platform::SpeechSynthesizer {
 public:
  void stopSpeaking() override { calls.push_back("stop"); }
  void speak(const std::string& text) override { calls.push_back("speak " + text); }
  std::vector<std::string> calls;
};
