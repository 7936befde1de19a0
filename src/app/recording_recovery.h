#pragma once
// At start-up, the dictations an earlier run could not finish (the app quit
// or crashed while they were being transcribed) become notes: each recording
// left in PendingRecordings is transcribed with the engine of the speech
// settings and saved as a new note; nothing is pasted anywhere. A recording
// that cannot be transcribed gets a note saying so, with the path of its
// audio, which moves to the "recordings" folder beside the pending one.
// One recording at a time, decoded and transcribed off the main thread.

#include <memory>
#include <string>

#include "ui/notes_window.h"

namespace RecordingRecovery {

// Main thread; returns at once.
void start(std::weak_ptr<NotesWindow> notes);

// The note for a recording that could not be transcribed.
std::string failedNote(const std::string& reason, const std::string& audioPath);

}  // namespace RecordingRecovery
