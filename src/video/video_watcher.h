#pragma once
// Turns new videos in the watched folders into notes. The folders are watched
// for changes; a scan 5 s after the last change (2 s after the settings are
// applied) queues the videos not handled yet, oldest first, leaving files
// modified in the last 5 s for a later scan. One video at a time is decoded
// and transcribed; each ends as a note and a notification. The screen
// recordings OBS made around a dictation are skipped. Every handled video,
// failed ones too, is appended to processed_videos.txt in the app's data
// folder and never looked at again.
//
// A failure that may pass (no network, a rate limit, the service failing, a
// key missing or refused) is not recorded: the video goes back to the front
// of the queue, which waits 1 minute, then twice as long after each further
// such failure (at most 1 hour), and goes on at once after retry() or a new
// apply(). One notification tells until a video gets through again.
//
// Videos are transcribed with local Whisper and wait (with one notification)
// while its model is missing. A build without local Whisper uses the engine
// of the speech settings instead.
//
// Main thread; decoding runs on a global queue and results hop back.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "base/result.h"
#include "platform/folders.h"
#include "speech/engine_id.h"
#include "ui/notes_window.h"

class VideoWatcher : public std::enable_shared_from_this<VideoWatcher> {
 public:
  static constexpr double kApplyDelay = 2;
  static constexpr double kQuietDelay = 5;
  // How close to the start or end of one of our OBS recordings a video's
  // creation must lie to count as that recording.
  static constexpr double kRecordingWindow = 30;
  // The waits after failures that may pass: the first, and the longest.
  static constexpr double kFirstRetryDelay = 60;
  static constexpr double kLongestRetryDelay = 3600;

  // The app's instance, made on first use.
  static VideoWatcher& shared();
  // Replaces the shared instance (tests); nullptr makes a fresh one on next use.
  static void setShared(std::shared_ptr<VideoWatcher> watcher);

  // Where transcripts become notes; set at start-up.
  std::weak_ptr<NotesWindow> notes;

  // Watches the folders of the settings (when watching is on) and scans
  // soon; videos waiting after a failure that may pass are tried then too.
  void apply();
  // Records every video already in `folder` as handled, so adding a folder
  // transcribes none of what it holds.
  void baseline(const std::string& folder);
  // The model, a key or a setting may be there now: tell about what is
  // missing again, and go on with the waiting videos at once.
  void retry();

  // "VideoTranscript-" and the file name without its extension, each run of
  // characters other than letters, digits, "_" and "-" as one "_", at most 40 of them.
  static std::string notePrefix(const std::string& path);
  // processed_videos.txt in the application-support folder (made if missing).
  static std::filesystem::path logURL();
  // The engine videos go to: Whisper, or the speech settings' engine in a
  // build without local Whisper (the on-device one where that names Whisper).
  static SpeechEngine engine();

  // Waiting videos, oldest first, and whether one is in progress.
  const std::deque<std::string>& queue() const { return queue_; }
  bool working() const { return working_; }

 private:
  void scheduleScan(double seconds);
  void scan();
  void next();
  void finish(const std::string& file, bool decoded, const Result<std::string>& outcome);
  void waitAfter(const std::string& file, const QLTranscribeError& error);
  void resume();
  bool fromOurOBS(const std::string& file) const;
  std::set<std::string> processed() const;
  void markProcessed(const std::string& file);

  std::vector<std::unique_ptr<platform::FolderWatch>> sources_;
  dispatch::DelayedSlot debounce_;
  std::deque<std::string> queue_;
  bool working_ = false;
  std::optional<std::string> inFlight_;
  bool toldAboutModel_ = false;
  bool paused_ = false;
  double nextRetryDelay_ = kFirstRetryDelay;
  dispatch::DelayedSlot retryLater_;
  bool toldAboutFailure_ = false;
  // Handled in this run, in case the record file could not take a path.
  std::set<std::string> handled_;
};
