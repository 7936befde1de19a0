#pragma once
// Dictations waiting for their text. When a recording ends and goes to a
// batch engine (Whisper, a cloud service), its samples are kept as a WAV file
// (16 kHz mono, 16-bit) in $XDG_DATA_HOME/Quillet/pending until the note with
// its text is stored; then the file is deleted. A quit, a crash or a logout
// during the transcription leaves the file behind, and the next start
// transcribes it (app/recording_recovery.h).
//
// Writes and deletions run in order on the serial queue "quillet.pending",
// each file through a temporary name and a rename, so a file in the folder is
// always a whole recording. Any thread.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/dispatch.h"

class PendingRecordings {
 public:
  // An empty folder keeps nothing (tests).
  explicit PendingRecordings(std::filesystem::path folder = {});

  const std::filesystem::path& folder() const { return folder_; }
  // Starts writing `samples` off the calling thread; returns the file they
  // will be in. An empty path when nothing is kept (no samples, no folder).
  std::filesystem::path keep(std::span<const float> samples);
  // Deletes a kept recording, after its write. An empty path does nothing.
  void release(const std::filesystem::path& file);
  // The recordings an earlier run left, oldest first; leftovers of an
  // interrupted write are removed. Blocks: call it off the main thread.
  std::vector<std::filesystem::path> leftOver();
  // Where setAside moves `file`: the "recordings" folder beside this one.
  std::filesystem::path setAsidePath(const std::filesystem::path& file) const;
  // Moves a kept recording out of the folder (after its write), so no later
  // start takes it up again.
  void setAside(const std::filesystem::path& file);
  // Waits until every write, deletion and move asked for so far is done
  // (before the process exits).
  void finishWrites();

  // The app's folder, made on first use.
  static PendingRecordings& shared();
  static void setShared(std::shared_ptr<PendingRecordings> recordings);

 private:
  std::filesystem::path folder_;
  dispatch::SerialQueue queue_{"quillet.pending"};
};
