#pragma once
// What the rest of the app needs from the notes window: show it, run menu
// scripts, and put notes into the editor page. Every operation reaches the
// page as a script; scripts started before the page has loaded run, in
// order, once it has. Main thread.

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/application.h"

class NotesWindow {
 public:
  virtual ~NotesWindow() = default;
  virtual platform::Window& window() = 0;
  // Brings the window to the front with the keyboard focus.
  virtual void show() = 0;
  // Runs `script` in the editor page (queued until the page has loaded).
  virtual void run(const std::string& script) = 0;
  // Shows the window with the settings screen.
  virtual void openSettings() = 0;
  // Saves pending edits; `completion` runs once, at the latest after 1.5 s.
  virtual void flush(std::function<void()> completion) = 0;
  // Runs `action` once the editor page has first loaded; at once when it has.
  virtual void whenLoaded(std::function<void()> action) = 0;

  // Runs once the page has taken a text into its store (true), or when it
  // could not (false: the page's process ended first, or it refused).
  using Stored = std::function<void(bool stored)>;

  // Dictated text at the cursor of the open note.
  virtual void insertAtCursor(const std::string& text, Stored stored = nullptr) = 0;
  // A new note "<prefix>-<milliseconds since 1970>" holding `text`; returns its id.
  virtual std::string addNote(const std::string& prefix, const std::string& text, Stored stored = nullptr) = 0;
  // A dictation as a new note ("Recording-...").
  virtual void addRecording(const std::string& text, Stored stored = nullptr) = 0;
  // Live mode's next chunk for note `id`; at the cursor when `atCursor`.
  virtual void liveChunk(const std::string& id, const std::string& text, bool atCursor) = 0;
  // Shows the window with note `id` open.
  virtual void openNote(const std::string& id) = 0;
  virtual void deleteNote(const std::string& id) = 0;
  // The tray's list: an array of at most 50 objects; empty while the page is not loaded.
  virtual void trayItems(std::function<void(const Json& items)> completion) = 0;
  // The note's plain text; "" while the page is not loaded or for an unknown note.
  virtual void noteText(const std::string& id, std::function<void(const std::string& text)> completion) = 0;

  // Files dropped on the window, as local paths; returns whether any was
  // taken. Set by the app; unset refuses every file drop.
  std::function<bool(const std::vector<std::string>& paths)> onFilesDropped;
};
