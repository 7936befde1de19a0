#pragma once
// What the rest of the app needs from the notes window. Main thread.

#include <functional>
#include <string>

#include "platform/application.h"

class NotesWindow {
 public:
  virtual ~NotesWindow() = default;
  virtual platform::Window& window() = 0;
  virtual void show() = 0;
  // Runs `script` in the editor page (queued until the page has loaded).
  virtual void run(const std::string& script) = 0;
  virtual void openSettings() = 0;
  // Saves pending edits; `completion` runs once, at the latest after 1.5 s.
  virtual void flush(std::function<void()> completion) = 0;
};
