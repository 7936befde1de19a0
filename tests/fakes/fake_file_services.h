#pragma once
// The file reader and notification service for file jobs: files are a table
// of path → samples or failure; notifications are recorded, and the
// permission answer waits until the test gives it.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/audio_file_reader.h"
#include "platform/user_notifications.h"

class FakeAudioFileReader final : public platform::AudioFileReader {
 public:
  platform::AudioFileResult read(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return platform::AudioFileFailure{platform::AudioFileFailure::Kind::NoAudio, {}};
    return it->second;
  }
  std::map<std::string, platform::AudioFileResult> files;
};

class FakeUserNotifications final : public platform::UserNotifications {
 public:
  struct Sent {
    std::string identifier, title, body;
  };
  void requestAuthorization(std::function<void()> answered) override {
    ++requests;
    pendingAnswer = std::move(answered);
  }
  void add(const std::string& identifier, const std::string& title, const std::string& body) override {
    sent.push_back({identifier, title, body});
  }
  void answer() {
    if (auto answered = std::exchange(pendingAnswer, nullptr)) answered();
  }

  int requests = 0;
  std::function<void()> pendingAnswer;
  std::vector<Sent> sent;
};
