// Dictations kept on disk until their text is stored: the pending folder
// itself, and the start-up that turns what an earlier run left into notes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/recording_recovery.h"
#include "base/test_loop.h"
#include "base/wav.h"
#include "fakes/fake_application.h"
#include "fakes/fake_file_services.h"
#include "fakes/fake_notes_window.h"
#include "fakes/fake_services.h"
#include "speech/pending_recordings.h"
#include "speech/speech_config.h"
#include "transcribe/transcriber.h"

namespace {

namespace fs = std::filesystem;

// Compared in binary, byte for byte, with what base::wav builds. A file that cannot be opened
// gives an empty string, so a missing recording shows up as a failed comparison and not as an
// exception.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class PendingRecordingsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so pending already exists when it becomes the shared
  // folder.
  PendingRecordingsTest() { PendingRecordings::setShared(pending); }
  // The body runs before the members are destroyed, so data is still valid here. The error_code
  // overload matters because a throw out of a destructor would end the whole test run.
  ~PendingRecordingsTest() override {
    PendingRecordings::setShared(nullptr);
    std::error_code ignored;
    fs::remove_all(data, ignored);
  }

  // The process id keeps test programs running side by side apart. Tests within one process get
  // the same path, which is why the destructor has to empty it each time.
  fs::path data = fs::temp_directory_path() / ("quillet-pending-test-" + std::to_string(::getpid()));
  base::TestLoop loop;
  // Has to stay below data: members are initialised in the order they are declared, and this one
  // reads data.
  std::shared_ptr<PendingRecordings> pending = std::make_shared<PendingRecordings>(data / "pending");
};

TEST_F(PendingRecordingsTest, AKeptRecordingIsAWholeWavFileUntilItIsReleased) {
  const std::vector<float> samples(1600, 0.5f);
  // keep returns the path before anything is on disk. The write waits for the loop, so the path
  // can be opened only after the loop has run.
  const fs::path file = pending->keep(samples);
  EXPECT_EQ(file.parent_path(), data / "pending");
  EXPECT_FALSE(fs::exists(file)) << "written off the calling thread";
  loop.runUntilIdle();
  EXPECT_EQ(slurp(file), base::wav(samples));
  EXPECT_EQ(pending->leftOver(), std::vector<fs::path>{file});

  pending->release(file);
  loop.runUntilIdle();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(pending->keep({}).empty()) << "no samples, nothing kept";
}

TEST_F(PendingRecordingsTest, LeftOversComeOldestFirstWithoutHalfWrittenFiles) {
  const fs::path first = pending->keep(std::vector<float>(160, 0.1f));
  // Moves the clock between the two recordings, which gives them a definite order of age for
  // leftOver to return.
  loop.advance(1);
  const fs::path second = pending->keep(std::vector<float>(160, 0.2f));
  loop.runUntilIdle();
  const fs::path interrupted = data / "pending" / ".writing-recording-1.wav";
  std::ofstream(interrupted) << "RIFF";
  std::ofstream(data / "pending" / "notes.txt") << "not a recording";

  // Listing also cleans up: the half-written file is deleted by this call, while notes.txt is
  // merely not listed.
  EXPECT_EQ(pending->leftOver(), (std::vector<fs::path>{first, second}));
  EXPECT_FALSE(fs::exists(interrupted)) << "a write a crash cut short is removed";

  // No loop run follows, so the move must have taken effect when setAside returns. The file keeps
  // its name and goes from pending to the recordings folder beside it, where leftOver does not
  // look.
  pending->setAside(second);
  EXPECT_EQ(pending->leftOver(), std::vector<fs::path>{first});
  EXPECT_EQ(slurp(pending->setAsidePath(second)), base::wav(std::vector<float>(160, 0.2f)));
  EXPECT_EQ(pending->setAsidePath(second), data / "recordings" / second.filename());
}

class RecordingRecoveryTest : public PendingRecordingsTest {
 protected:
  RecordingRecoveryTest() {
    platform::AudioFileReader::setShared(reader);
    Transcriber::setCloudForTesting([this](std::vector<float> piece, const std::string&,
                                           const std::vector<std::string>&, Transcriber::Completion done) {
      heard.push_back(piece.size());
      answers.push_back(std::move(done));
    });
    QLSpeechConfig::setEngine(SpeechEngine::openai);
  }
  ~RecordingRecoveryTest() override {
    Transcriber::setCloudForTesting(nullptr);
    platform::AudioFileReader::setShared(nullptr);
  }
  // A recording an earlier run kept, and what the file reader finds in it.
  fs::path leftBehind(std::size_t samples) {
    // The fake reader does not decode the file. It looks the path up in its own table, so a
    // readable recording needs both the file on disk and an entry with its samples.
    fs::path file = pending->keep(std::vector<float>(samples, 0.1f));
    loop.runUntilIdle();
    reader->files[file.string()] = std::vector<float>(samples, 0.1f);
    return file;
  }
  void answer(std::size_t i, Result<std::string> outcome) {
    // at() throws when no such request was made, so a missing request fails the test and does not
    // read past the end.
    answers.at(i)(std::move(outcome));
    loop.runUntilIdle();
  }

  FakeServices services;
  FakeApplication app;
  std::shared_ptr<FakeNotesWindow> notes = std::make_shared<FakeNotesWindow>(app);
  std::shared_ptr<FakeAudioFileReader> reader = std::make_shared<FakeAudioFileReader>();
  // heard and answers grow together: heard[i] is the length of the piece that answers[i]
  // completes. Clear both or neither.
  std::vector<std::size_t> heard;
  std::vector<Transcriber::Completion> answers;
};

TEST_F(RecordingRecoveryTest, LeftRecordingsBecomeNotesOneAtATimeAndGoOnceStored) {
  // The lengths differ so that heard tells which of the two recordings was sent.
  const fs::path first = leftBehind(16000);
  const fs::path second = leftBehind(32000);
  RecordingRecovery::start(notes);
  loop.runUntilIdle();
  ASSERT_EQ(heard, std::vector<std::size_t>{16000}) << "one at a time, oldest first, with the engine setting";

  answer(0, std::string("  the first dictation "));
  // The spaces around the text are trimmed: "  the first dictation " is stored as "the first
  // dictation".
  EXPECT_EQ(notes->calls, std::vector<std::string>{"addNote Recording the first dictation"});
  EXPECT_TRUE(fs::exists(first)) << "kept until the page says the note is stored";
  notes->finishStoring(true);
  loop.runUntilIdle();
  EXPECT_FALSE(fs::exists(first));

  // The second request appears only now, after the first note was reported stored and its file
  // released.
  ASSERT_EQ(heard.size(), 2u);
  answer(1, std::string("the second one"));
  notes->finishStoring(false);  // the page went away before storing it
  loop.runUntilIdle();
  EXPECT_EQ(notes->calls.back(), "addNote Recording the second one");
  EXPECT_EQ(pending->leftOver(), std::vector<fs::path>{second}) << "left for the next start";
}

TEST_F(RecordingRecoveryTest, ARecordingThatCannotBeTranscribedIsNamedInANoteAndMovedAside) {
  struct Case {
    const char* name;
    Result<std::string> outcome;
    std::string reason;
  };
  // A successful answer can still count as a failure: three spaces trim to nothing, which gets the
  // same treatment as an error, with a reason of its own.
  const std::vector<Case> cases{
      {"the service fails", QLTranscribeError{"OpenAI could not be reached: Could not connect to the server."},
       "OpenAI could not be reached: Could not connect to the server."},
      {"nothing heard", std::string("   "), "No speech found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied each round so that answer(0) and calls[0] mean this case and not the previous one.
    notes->calls.clear();
    answers.clear();
    heard.clear();
    const fs::path file = leftBehind(8000);
    RecordingRecovery::start(notes);
    loop.runUntilIdle();
    answer(0, c.outcome);
    const fs::path aside = pending->setAsidePath(file);
    EXPECT_EQ(notes->calls,
              std::vector<std::string>{"addNote Recording " + RecordingRecovery::failedNote(c.reason, aside.string())});
    // Spelled out in full as well, because the check above builds its text with failedNote and
    // would follow any change to that wording.
    EXPECT_EQ(notes->calls[0], "addNote Recording A dictation from an earlier session could not be transcribed: " +
                                   c.reason + " Its recording is kept at " + aside.string());
    EXPECT_TRUE(fs::exists(file)) << "moved only once the note naming its place is stored";
    notes->finishStoring(true);
    loop.runUntilIdle();
    EXPECT_TRUE(pending->leftOver().empty());
    EXPECT_TRUE(fs::exists(aside));
  }
}

TEST_F(RecordingRecoveryTest, AnUnreadableFileGetsTheReadersSentence) {
  // Uses keep and not leftBehind, so the file is on disk but the reader's table does not know it.
  const fs::path file = pending->keep(std::vector<float>(160, 0.1f));
  loop.runUntilIdle();  // the reader has no entry for it: "no audio"
  RecordingRecovery::start(notes);
  loop.runUntilIdle();
  // A file that cannot be read is reported without a request to the transcription service.
  EXPECT_TRUE(heard.empty());
  ASSERT_EQ(notes->calls.size(), 1u);
  EXPECT_NE(notes->calls[0].find("could not be transcribed: This file has no audio Quillet can read (wav)."),
            std::string::npos)
      << notes->calls[0];
}

}  // namespace
