#pragma once
// Transcription of audio and video files the user picks or drops, as a short
// list of jobs with progress for the tray. A job decodes the file, transcribes
// it with the engine of the speech settings, puts the text into a new note
// and on the clipboard, and says so in a notification. Nothing is cancelled:
// a job pushed out of the list still runs to its end.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "ui/notes_window.h"

class FileJobs {
 public:
  struct Job {
    std::string id;    // a random UUID
    std::string name;  // the file name
    std::string status = "Reading the audio";
    double progress = 0;  // never falls while the job runs
    double started = 0;   // Clock time
    bool done = false;
    std::optional<std::string> error;
  };

  static constexpr std::size_t kMaxJobs = 5;

  static FileJobs& shared();

  // Where finished texts go; set at start-up. Main thread.
  std::weak_ptr<NotesWindow> notes;
  // After every change of the list. Main thread.
  std::function<void()> onChange;

  // Shows the file chooser and starts a job for the chosen file; while the
  // chooser is open, brings it to the front instead. Main thread.
  void pickFile();
  // Starts a job for the file at `path` and returns at once. Main thread.
  void transcribe(const std::string& path);
  // Dropped files: one job per audio or video file (by extension), other
  // files are left out. Returns whether any job started. Main thread.
  bool transcribeDropped(const std::vector<std::string>& paths);
  // One object per job, newest first: id, name, status, progress, elapsed
  // (whole seconds), eta, done, error ("" when none). Main thread.
  Json snapshot() const;
  const std::vector<Job>& jobs() const { return jobs_; }

  // "~30s left", "~3m left"; "" while progress is at most 0.08.
  static std::string remainingText(long long elapsedSeconds, double progress);

  // Tests: an empty list and no owners.
  void resetForTesting();

 private:
  void run(const std::string& id, const std::string& path);
  void finish(const std::string& id, const std::string& path, Result<std::string> outcome);
  // Applies `change` to the job with `id`, on the main thread; a job no longer
  // listed is left alone.
  void update(const std::string& id, std::function<void(Job&)> change);

  std::vector<Job> jobs_;  // newest first
  bool choosing_ = false;  // the file chooser is open
};
