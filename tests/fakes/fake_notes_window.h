#pragma once
// A notes window that records what the app asks of it; the test decides
// when a flush ends and what the tray reads.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/notes_window.h"

class FakeNotesWindow final : public NotesWindow {
 public:
  explicit FakeNotesWindow(platform::Application& app) : window_(app.makeWindow("Quillet", 980, 760)) {}
  platform::Window& window() override { return *window_; }
  void show() override { window_->show(); }
  void run(const std::string& script) override { scripts.push_back(script); }
  void openSettings() override { ++settingsOpened; }
  void flush(std::function<void()> completion) override { pendingFlush = std::move(completion); }
  // The fake page counts as loaded.
  void whenLoaded(std::function<void()> action) override { action(); }

  void insertAtCursor(const std::string& text, Stored stored = nullptr) override {
    calls.push_back("insertAtCursor " + text);
    if (stored) storing.push_back(std::move(stored));
  }
  std::string addNote(const std::string& prefix, const std::string& text, Stored stored = nullptr) override {
    calls.push_back("addNote " + prefix + " " + text);
    if (stored) storing.push_back(std::move(stored));
    return prefix + "-" + std::to_string(++notesAdded);
  }
  void addRecording(const std::string& text, Stored stored = nullptr) override {
    addNote("Recording", text, std::move(stored));
  }
  // Answers every text waiting to be stored, in order.
  void finishStoring(bool stored = true) {
    for (auto& answer : std::exchange(storing, {})) answer(stored);
  }
  void liveChunk(const std::string& id, const std::string& text, bool atCursor) override {
    calls.push_back("liveChunk " + id + " " + text + (atCursor ? " atCursor" : ""));
  }
  void openNote(const std::string& id) override { calls.push_back("openNote " + id); }
  void deleteNote(const std::string& id) override { calls.push_back("deleteNote " + id); }
  void trayItems(std::function<void(const Json&)> completion) override { completion(items); }
  void noteText(const std::string& id, std::function<void(const std::string&)> completion) override {
    calls.push_back("noteText " + id);
    completion(text);
  }

  std::vector<std::string> scripts;
  std::vector<std::string> calls;
  int settingsOpened = 0;
  int notesAdded = 0;
  std::function<void()> pendingFlush;
  std::vector<Stored> storing;  // texts the page has not yet said it stored
  Json items = Json::array();
  std::string text;

 private:
  std::unique_ptr<platform::Window> window_;
};
