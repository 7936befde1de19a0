#pragma once
// A plain window standing in for the notes editor until the editor is built
// in: it shows, hides and holds the menu bar; scripts and flushes are no-ops.

#include <memory>

#include "ui/notes_window.h"

class PlaceholderNotesWindow final : public NotesWindow {
 public:
  explicit PlaceholderNotesWindow(platform::Application& app) : window_(app.makeWindow("Quillet", 980, 760)) {}
  platform::Window& window() override { return *window_; }
  void show() override { window_->show(); }
  void run(const std::string&) override {}
  void openSettings() override { show(); }
  void flush(std::function<void()> completion) override {
    if (completion) completion();
  }

 private:
  std::unique_ptr<platform::Window> window_;
};
