#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

// A clipboard in memory; `copyFromOtherApp` stands for another application copying.
class FakePasteboard final : public platform::Pasteboard {
 public:
  std::vector<platform::PasteboardItem> items() override { return contents; }
  void clearContents() override {
    contents.clear();
    ++changes;
  }
  void setString(const std::string& text) override {
    contents = {{{"text/plain;charset=utf-8", text}}};
    ++changes;
  }
  void writeItems(const std::vector<platform::PasteboardItem>& items) override {
    contents = items;
    ++changes;
    ++writes;
  }
  std::optional<std::string> string() override {
    for (const auto& item : contents)
      for (const auto& entry : item)
        if (entry.type == "text/plain;charset=utf-8") return entry.data;
    return std::nullopt;
  }
  std::int64_t changeCount() override { return changes; }

  void copyFromOtherApp(std::vector<platform::PasteboardItem> items) {
    contents = std::move(items);
    ++changes;
  }

  std::vector<platform::PasteboardItem> contents;
  std::int64_t changes = 0;
  int writes = 0;
};
