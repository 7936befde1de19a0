#pragma once
// Turns the user's triggers into delivered text: a held shortcut or a double
// tap of Control starts a recording, its end delivers the recognised text to
// the notes editor or to the application that was in front, and text selected
// there turns the recording into a spoken instruction about it. A triple tap
// turns live mode on and off: each stretch of speech is appended to a live
// note and typed into the application in front. A recording that goes to a
// batch engine stays on disk until the note with its text is stored
// (speech/pending_recordings.h). Main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/workspace.h"
#include "speech/speech_engine.h"
#include "transcribe/continuous.h"
#include "ui/hud.h"
#include "ui/notes_window.h"

class Dictation : public std::enable_shared_from_this<Dictation> {
 public:
  enum class TrayState { normal = 0, processing = 1, done = 2 };

  // `engine`, `hud` and `continuous` default to new ones; tests pass their own.
  static std::shared_ptr<Dictation> make(std::weak_ptr<NotesWindow> notes,
                                         std::shared_ptr<QLSpeechEngine> engine = nullptr,
                                         std::shared_ptr<HUD> hud = nullptr,
                                         std::shared_ptr<Continuous> continuous = nullptr);

  // A trigger fired: the record shortcut (toggle = false) or a double tap of Control (true).
  void begin(bool toggle);
  // The record shortcut was released.
  void releaseHold();
  // Stops the running recording and delivers its text.
  void end();
  // Starts or stops live mode (triple tap of Control).
  void toggleLive();

  HUD& hud() const { return *hud_; }
  bool isActive() const { return active_; }
  bool isLive() const { return continuous_->isActive(); }

  std::function<void(TrayState)> onTrayState;

 private:
  struct Recording {
    std::string selection;
    std::optional<platform::RunningApplication> target;
    bool intoNotesWindow = false;
  };

  void installCallbacks();
  void startResult(const QLSpeechEngine::StartResult& result);
  void finalText(const Recording& recording, const std::string& text, const std::optional<std::string>& error,
                 const std::filesystem::path& kept);
  void prompt(const Recording& recording, const std::string& instruction);
  void answer(const Recording& recording, const std::string& instruction, const Result<std::string>& result);
  // `keepMessage`: the panel shows a message the delivery must not hide.
  void deliver(const std::string& text, const std::optional<platform::RunningApplication>& target, bool intoNotesWindow,
               const std::filesystem::path& kept, bool keepMessage = false);
  void speak(const std::string& text);
  void closePanel();
  void stopLive();
  void deliverLive(const std::string& text);
  void setTrayState(TrayState state);
  bool applicationInFront() const;

  std::shared_ptr<QLSpeechEngine> engine_;
  std::shared_ptr<HUD> hud_;
  std::shared_ptr<Continuous> continuous_;
  std::weak_ptr<NotesWindow> notes_;
  bool active_ = false;
  bool toggleMode_ = false;
  std::optional<platform::RunningApplication> target_;
  bool intoNotesWindow_ = false;
  std::string selection_;
  std::string liveNoteKey_;
  bool toldAboutTyping_ = false;  // once per live run
};
