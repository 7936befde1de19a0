#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "platform/pasteboard.h"

// A clipboard in memory; `copyFromOtherApp` stands for another application
// copying. Reads answer from the main queue, as the owner's answer arrives
// through the main loop; with `holdReads` they wait until `answerReads()`
// (an owner that takes its time), and answer with the contents of that moment.
class FakePasteboard final : public platform::Pasteboard {
 public:
  void readItems(std::function<void(std::vector<platform::PasteboardItem>)> done) override {
    ++reads;
    answer([this, done = std::move(done)] { done(contents); });
  }
  void clearContents() override {
    contents.clear();
    lifetime.reset();
    ++changes;
  }
  void setString(const std::string& text, platform::TextLifetime textLifetime) override {
    contents = {{{"text/plain;charset=utf-8", text}}};
    lifetime = textLifetime;
    ++changes;
  }
  void writeItems(const std::vector<platform::PasteboardItem>& items) override {
    contents = items;
    lifetime.reset();
    ++changes;
    ++writes;
  }
  void readString(std::function<void(std::optional<std::string>)> done) override {
    ++reads;
    answer([this, done = std::move(done)] { done(string()); });
  }
  std::int64_t changeCount() override { return changes; }

  // The plain text on the clipboard now, for the test's own checks.
  std::optional<std::string> string() const {
    for (const auto& item : contents)
      for (const auto& entry : item)
        if (entry.type == "text/plain;charset=utf-8") return entry.data;
    return std::nullopt;
  }

  void copyFromOtherApp(std::vector<platform::PasteboardItem> items) {
    contents = std::move(items);
    lifetime.reset();
    ++changes;
  }

  void answerReads() {
    auto held = std::move(heldReads);
    heldReads.clear();
    for (auto& read : held) dispatch::main().async(std::move(read));
  }

  std::vector<platform::PasteboardItem> contents;
  // How the text on it now was put there by setString; none for anything else.
  std::optional<platform::TextLifetime> lifetime;
  std::int64_t changes = 0;
  int writes = 0;
  int reads = 0;
  bool holdReads = false;
  std::vector<std::function<void()>> heldReads;

 private:
  void answer(std::function<void()> read) {
    if (holdReads) {
      heldReads.push_back(std::move(read));
    } else {
      dispatch::main().async(std::move(read));
    }
  }
};
