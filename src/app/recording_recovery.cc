/*
 * Works through leftover recordings as a loop of callbacks: next() takes one file and transcribes
 * it in the background, save() stores the outcome on the main thread and calls next() again. After
 * start() hands the list over, only the main thread changes it, so it needs no lock.
 */
#include "app/recording_recovery.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "base/dispatch.h"
#include "base/text.h"
#include "speech/pending_recordings.h"
#include "transcribe/transcriber.h"

namespace RecordingRecovery {
namespace {

namespace fs = std::filesystem;
using Files = std::shared_ptr<std::vector<fs::path>>;

// Declared early because save() and next() call each other.
void next(Files files, std::weak_ptr<NotesWindow> notes);

// Main thread.
void save(Files files, std::weak_ptr<NotesWindow> notes, const fs::path& file, const Result<std::string>& outcome) {
  auto window = notes.lock();
  if (!window) return;  // quitting: the files stay for the next start
  const std::string heard = outcome ? text::trimmed(outcome.value()) : std::string();
  auto& pending = PendingRecordings::shared();
  if (!heard.empty()) {
    // The recording is released only after its note is stored, so a failed save leaves the audio
    // pending.
    window->addRecording(heard, [file](bool stored) {
      if (stored) PendingRecordings::shared().release(file);
    });
  } else {
    const std::string reason = outcome ? "No speech found" : outcome.error().message;
    // Moved only once the note that names its new place is stored.
    window->addNote("Recording", failedNote(reason, pending.setAsidePath(file).string()), [file](bool stored) {
      if (stored) PendingRecordings::shared().setAside(file);
    });
  }
  // Goes on without waiting for the stored callback.
  next(std::move(files), std::move(notes));
}

void next(Files files, std::weak_ptr<NotesWindow> notes) {
  if (files->empty()) return;
  fs::path file = files->front();
  // Removed before the work starts, so each file is tried once per run and the loop ends when the
  // list is empty.
  files->erase(files->begin());
  dispatch::global(dispatch::Qos::Default).async([files, notes, file] {
    // Both the read error and the transcription result come through here, which moves them to the
    // main thread for save().
    auto answer = [files, notes, file](Result<std::string> outcome) {
      dispatch::main().async([files, notes, file, outcome = std::move(outcome)] { save(files, notes, file, outcome); });
    };
    auto samples = Transcriber::readAudio(file.string());
    if (!samples) {
      answer(samples.error());
      return;
    }
    Transcriber::transcribe(std::move(samples.value()), std::nullopt, nullptr, answer);
  });
}

}  // namespace

void start(std::weak_ptr<NotesWindow> notes) {
  dispatch::global(dispatch::Qos::Default).async([notes = std::move(notes)] {
    auto files = std::make_shared<std::vector<fs::path>>(PendingRecordings::shared().leftOver());
    if (files->empty()) return;
    dispatch::main().async([files, notes] { next(files, notes); });
  });
}

std::string failedNote(const std::string& reason, const std::string& audioPath) {
  // The empty case is replaced first because back() needs a character. "No speech found" gains a
  // full stop; a reason that already ends in one is kept as it is.
  std::string sentence = reason.empty() ? "unknown error." : reason;
  if (sentence.back() != '.') sentence += '.';
  return "A dictation from an earlier session could not be transcribed: " + sentence + " Its recording is kept at " +
         audioPath;
}

}  // namespace RecordingRecovery
