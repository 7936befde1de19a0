#pragma once
// A recogniser the test speaks for: every task keeps its request and handler,
// and the test delivers partial text, final results and errors through it.
// Recognisers are made on demand for the supported locales.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "platform/speech_recognizer.h"

class FakeRecognitionTask final : public platform::RecognitionTask {
 public:
  FakeRecognitionTask(std::shared_ptr<platform::RecognitionRequest> r, platform::RecognitionHandler h)
      : request(std::move(r)), handler(std::move(h)) {}
  void cancel() override { cancelled = true; }

  void partial(const std::string& text) { send(platform::RecognitionResult{text, false, {}}, std::nullopt); }
  void final(const std::string& text, std::vector<platform::TranscriptionSegment> segments = {}) {
    send(platform::RecognitionResult{text, true, std::move(segments)}, std::nullopt);
  }
  void fail(const std::string& error) { send(std::nullopt, error); }
  // Frames appended since the last call (at any format), and whether the audio ended.
  std::size_t takeFrames(bool* ended = nullptr) {
    bool over = false;
    std::size_t frames = 0;
    for (const auto& chunk : request->take(over)) frames += chunk.samples.size() / chunk.format.channelCount;
    if (ended) *ended = over;
    return frames;
  }

  std::shared_ptr<platform::RecognitionRequest> request;
  platform::RecognitionHandler handler;
  bool cancelled = false;

 private:
  void send(const std::optional<platform::RecognitionResult>& result, const std::optional<std::string>& error) {
    if (!cancelled) handler(result, error);
  }
};

class FakeRecognizer final : public platform::SpeechRecognizer {
 public:
  explicit FakeRecognizer(std::string id) : id_(std::move(id)) {}
  std::string locale() const override { return id_; }
  bool isAvailable() const override { return available; }
  bool supportsOnDeviceRecognition() const override { return onDevice; }
  std::shared_ptr<platform::RecognitionTask> recognitionTask(std::shared_ptr<platform::RecognitionRequest> request,
                                                             platform::RecognitionHandler handler) override {
    tasks.push_back(std::make_shared<FakeRecognitionTask>(std::move(request), std::move(handler)));
    return tasks.back();
  }
  std::shared_ptr<FakeRecognitionTask> task() const { return tasks.empty() ? nullptr : tasks.back(); }

  bool available = true;
  bool onDevice = true;
  std::vector<std::shared_ptr<FakeRecognitionTask>> tasks;

 private:
  std::string id_;
};

class FakeSpeechRecognition final : public platform::SpeechRecognition {
 public:
  ~FakeSpeechRecognition() override { forgetRecognizers(); }

  // Starts over with no recognisers made. A handler may hold whoever holds its
  // task and recogniser: dropping the handlers lets such owners go even when
  // their tasks were never answered.
  void forgetRecognizers() {
    for (auto& [locale, recognizer] : made) {
      for (auto& task : recognizer->tasks) task->handler = nullptr;
    }
    made.clear();
  }
  std::vector<std::string> supportedLocales() override { return supported; }
  std::shared_ptr<platform::SpeechRecognizer> recognizer(const std::string& locale) override {
    if (std::find(supported.begin(), supported.end(), locale) == supported.end()) return nullptr;
    if (unmakeable.count(locale)) return nullptr;
    return at(locale);
  }
  platform::AuthorizationStatus authorizationStatus() override { return status; }
  void requestAuthorization(std::function<void(platform::AuthorizationStatus)> completion) override {
    ++prompts;
    dispatch::global().async([this, completion = std::move(completion)] {
      status = statusAfterPrompt;
      completion(status);
    });
  }
  std::vector<std::string> preferredLanguages() override { return preferred; }

  // The recogniser of `locale`, made on first use whether supported or not.
  std::shared_ptr<FakeRecognizer> at(const std::string& locale) {
    auto& r = made[locale];
    if (!r) r = std::make_shared<FakeRecognizer>(locale);
    return r;
  }

  std::vector<std::string> supported{"en-US"};
  std::set<std::string> unmakeable;  // supported, but no recogniser can be made
  std::vector<std::string> preferred;
  platform::AuthorizationStatus status = platform::AuthorizationStatus::Authorized;
  platform::AuthorizationStatus statusAfterPrompt = platform::AuthorizationStatus::Authorized;
  int prompts = 0;
  std::map<std::string, std::shared_ptr<FakeRecognizer>> made;
};
