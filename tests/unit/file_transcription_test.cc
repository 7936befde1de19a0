// Transcriber routing and progress, BuiltinBatch pieces, the file job list and
// notifications, with fake engines on virtual time.

#include <gtest/gtest.h>

#include "base/test_loop.h"
#include "fakes/fake_application.h"
#include "fakes/fake_file_services.h"
#include "fakes/fake_notes_window.h"
#include "fakes/fake_open_panel.h"
#include "fakes/fake_pasteboard.h"
#include "fakes/fake_services.h"
#include "fakes/fake_speech_recognizer.h"
#include "platform/notify.h"
#include "platform/open_panel.h"
#include "speech/speech_config.h"
#include "transcribe/builtin_batch.h"
#include "transcribe/file_jobs.h"
#include "transcribe/transcriber.h"
#include "whisper/whisper_transcriber.h"

namespace {

// One piece handed to the cloud hook. It keeps the piece's length instead of its audio, and holds
// the completion unanswered, so a test decides when and how each piece ends.
struct CloudRequest {
  std::size_t samples;
  std::string provider;
  std::vector<std::string> languages;
  Transcriber::Completion completion;
};

// What one transcription reported.
struct Outcome {
  std::vector<double> progress;
  // Empty until the completion runs, which tells "not answered yet" from an answer with an empty
  // text.
  std::optional<Result<std::string>> result;
  // Counted apart from the result, since a second completion would otherwise just overwrite the
  // first unnoticed.
  int completions = 0;
  // The returned callback keeps a pointer to this object, so an Outcome must stay in place for as
  // long as the transcription can still report.
  Transcriber::Progress onProgress() {
    return [this](double p) { progress.push_back(p); };
  }
  Transcriber::Completion onDone() {
    return [this](Result<std::string> r) {
      result = std::move(r);
      ++completions;
    };
  }
};

// Installs fakes for the platform services and keeps cloud requests in a list, so that a test
// plays the engine's part: it starts a transcription, runs the loop, then answers the waiting
// piece by hand.
class FileTranscriptionTest : public ::testing::Test {
 protected:
  FileTranscriptionTest() {
    platform::SpeechRecognition::setShared(recognition);
    platform::AudioFileReader::setShared(reader);
    platform::UserNotifications::setShared(notifications);
    platform::Pasteboard::setShared(pasteboard);
    // The request is only stored. Nothing comes back until a test calls the stored completion,
    // which is how the tests see that pieces go out singly.
    Transcriber::setCloudForTesting([this](std::vector<float> piece, const std::string& provider,
                                           const std::vector<std::string>& languages, Transcriber::Completion done) {
      cloud.push_back({piece.size(), provider, languages, std::move(done)});
    });
    Notify::resetForTesting();
    // The job list is shared by the whole process, so it is reset before and after each test;
    // otherwise jobs of one test would be counted in the next.
    FileJobs::shared().resetForTesting();
  }
  ~FileTranscriptionTest() override {
    // The jobs and notifications are reset while the fakes are still installed, and the shared
    // services are cleared after that. The open panel is cleared here too, although just one test
    // installs it.
    FileJobs::shared().resetForTesting();
    Notify::resetForTesting();
    Transcriber::setCloudForTesting(nullptr);
    platform::SpeechRecognition::setShared(nullptr);
    platform::AudioFileReader::setShared(nullptr);
    platform::UserNotifications::setShared(nullptr);
    platform::Pasteboard::setShared(nullptr);
    platform::OpenPanel::setShared(nullptr);
  }

  FakeRecognizer& recognizer() { return *recognition->at("en-US"); }

  base::TestLoop loop;
  FakeServices services;
  std::shared_ptr<FakeSpeechRecognition> recognition = std::make_shared<FakeSpeechRecognition>();
  std::shared_ptr<FakeAudioFileReader> reader = std::make_shared<FakeAudioFileReader>();
  std::shared_ptr<FakeUserNotifications> notifications = std::make_shared<FakeUserNotifications>();
  std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
  std::vector<CloudRequest> cloud;
};

// ---- Transcriber ----

TEST_F(FileTranscriptionTest, EachEngineGoesWhereItBelongsWithTheSettingsLanguages) {
  // The order matters: the built-in engine is expected on en-US, the first of the two, while a
  // cloud engine is given both in this order.
  QLSpeechConfig::setLocales({"en-US", "de-DE"});
  recognition->supported = {"en-US", "de-DE"};
  struct Case {
    std::optional<SpeechEngine> engine;  // none: the setting
    SpeechEngine setting;
    std::string reaches;  // "cloud:<provider>", "recogniser:<locale>", "whisper"
  };
  // In the first three rows the setting differs from the engine named in the call, so a
  // transcriber that went by the setting alone would reach the wrong place. The last two name none
  // and must follow the setting.
  for (const auto& c : std::vector<Case>{{SpeechEngine::openai, SpeechEngine::builtin, "cloud:openai"},
                                         {SpeechEngine::gemini, SpeechEngine::builtin, "cloud:gemini"},
                                         {SpeechEngine::builtin, SpeechEngine::whisper, "recogniser:en-US"},
                                         {std::nullopt, SpeechEngine::gemini, "cloud:gemini"},
                                         {std::nullopt, SpeechEngine::whisper, "whisper"}}) {
    QLSpeechConfig::setEngine(c.setting);
    // Requests and recognisers left by the previous row would otherwise be taken for this row's
    // destination.
    cloud.clear();
    recognition->forgetRecognizers();
    Outcome out;
    Transcriber::transcribe(std::vector<float>(16'000, 0.1f), c.engine, out.onProgress(), out.onDone());
    loop.runUntilIdle();
    std::string reached;
    if (!cloud.empty()) {
      reached = "cloud:" + cloud[0].provider;
      EXPECT_EQ(cloud[0].languages, (std::vector<std::string>{"en-US", "de-DE"}));
    }
    // A recogniser counts as reached once it has a task; having been made is not enough.
    for (const auto& [locale, r] : recognition->made)
      if (!r->tasks.empty()) reached = "recogniser:" + locale;
    // Without a downloaded model Whisper answers at once with its own sentence.
    if (out.result && !out.result->ok() &&
        (out.result->error().message == QLWhisper::kNotDownloadedMessage ||
         out.result->error().message == QLWhisper::kNoLocalWhisperMessage)) {
      reached = "whisper";
    }
    EXPECT_EQ(reached, c.reaches) << (c.engine ? std::string(idOf(*c.engine))
                                               : "(setting) " + std::string(idOf(c.setting)));
  }
}

TEST_F(FileTranscriptionTest, WhisperReportsATenthThenAllOfItAlsoWhenItFails) {
  Outcome out;
  // The loop is not run before the checks: without a model the failure arrives inside the call,
  // and progress still goes to 1.0 so that a progress bar does not stay at a tenth.
  Transcriber::transcribe(std::vector<float>(8'000), SpeechEngine::whisper, out.onProgress(), out.onDone());
  EXPECT_EQ(out.progress, (std::vector<double>{0.1, 1.0}));
  ASSERT_EQ(out.completions, 1);
  EXPECT_FALSE(out.result->ok());
}

TEST_F(FileTranscriptionTest, CloudPiecesOfThreeMinutesReportProgressAndJoinTheirTexts) {
  struct Case {
    std::size_t samples;
    std::vector<std::size_t> pieces;
    std::vector<double> progress;
  };
  // Three minutes at 16,000 samples a second are 2,880,000 samples. One sample more makes a second
  // piece of length 1. For 6,000,000 samples the pieces end at 2,880,000 and 5,760,000, so
  // progress is 0.48 and 0.96, and the last 240,000 bring it to 1.0.
  for (const auto& c : std::vector<Case>{
           {2'880'000, {2'880'000}, {1.0}},
           {2'880'001, {2'880'000, 1}, {2'880'000.0 / 2'880'001.0, 1.0}},
           {6'000'000, {2'880'000, 2'880'000, 240'000}, {0.48, 0.96, 1.0}},
       }) {
    cloud.clear();
    Outcome out;
    Transcriber::transcribe(std::vector<float>(c.samples), SpeechEngine::openai, out.onProgress(), out.onDone());
    // The middle answer is empty to show that it adds no extra separator. The others carry blanks,
    // a tab and a line break at their edges to show which of these are trimmed.
    std::vector<std::string> answers{" one\t", "", "two\n"};
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      // Request i must be there before answer i is given, and request i + 1 must not be. The check
      // also guards the index used below.
      ASSERT_EQ(cloud.size(), i + 1) << "one piece at a time";
      EXPECT_EQ(cloud[i].samples, c.pieces[i]);
      cloud[i].completion(answers[i % answers.size()]);
    }
    EXPECT_EQ(cloud.size(), c.pieces.size());
    ASSERT_EQ(out.progress.size(), c.progress.size());
    for (std::size_t i = 0; i < c.progress.size(); ++i) EXPECT_DOUBLE_EQ(out.progress[i], c.progress[i]);
    ASSERT_EQ(out.completions, 1);
    // Blank pieces are left out; blanks and tabs are trimmed, line breaks kept.
    std::string expected = c.pieces.size() < 3 ? "one" : "one\t two\n";
    // Trimming applies to the joined text and not to each piece: the tab after "one" survives in
    // the middle of three pieces, but goes when "one" is the last text.
    EXPECT_EQ(out.result->value(), expected);
  }

  Outcome empty;
  // No samples is not an error: the call answers with an empty text at once, without the loop
  // being run.
  Transcriber::transcribe({}, SpeechEngine::gemini, empty.onProgress(), empty.onDone());
  EXPECT_TRUE(empty.result->ok());
  EXPECT_EQ(empty.result->value(), "");
}

TEST_F(FileTranscriptionTest, AFailingCloudPieceFailsTheWholeCallAndSendsNoMore) {
  Outcome out;
  // Four pieces' worth of audio. The third piece fails, so the fourth is not requested, and the
  // two texts already received are given up in favour of the error.
  Transcriber::transcribe(std::vector<float>(4 * 2'880'000), SpeechEngine::openai, out.onProgress(), out.onDone());
  cloud[0].completion(std::string("first"));
  cloud[1].completion(std::string("second"));
  cloud[2].completion(Result<std::string>::failure("The OpenAI key is not valid."));
  EXPECT_EQ(cloud.size(), 3u);
  ASSERT_EQ(out.completions, 1);
  EXPECT_EQ(out.result->error().message, "The OpenAI key is not valid.");
}

TEST_F(FileTranscriptionTest, ReaderFailuresBecomeSentencesWithTheExtensionAsWritten) {
  using Kind = platform::AudioFileFailure::Kind;
  struct Case {
    std::string path;
    platform::AudioFileFailure failure;
    std::string message;
  };
  // The extension is what follows the last dot of the file name, in its own case: "a.tar.gz" gives
  // "gz". A name that merely starts with a dot has none, which leaves the brackets empty.
  // CannotOpen passes the system's text on alone, while StartFailed and ReadFailed put a sentence
  // before it and write "unknown error" when it is empty.
  for (const auto& c : std::vector<Case>{
           {"/m/Talk.MP3", {Kind::NoAudio, ""}, "This file has no audio Quillet can read (MP3)."},
           {"/m/noextension", {Kind::NoAudio, ""}, "This file has no audio Quillet can read ()."},
           {"/m/.hidden", {Kind::NoAudio, ""}, "This file has no audio Quillet can read ()."},
           {"/m/a.tar.gz", {Kind::NoAudio, ""}, "This file has no audio Quillet can read (gz)."},
           {"/m/x.wav", {Kind::CannotOpen, "Permission denied"}, "Permission denied"},
           {"/m/x.wav", {Kind::OutputRefused, ""}, "Could not read the audio of this file."},
           {"/m/x.wav", {Kind::StartFailed, "Invalid argument"}, "Could not read the audio: Invalid argument"},
           {"/m/x.wav", {Kind::StartFailed, ""}, "Could not read the audio: unknown error"},
           {"/m/x.wav", {Kind::ReadFailed, "I/O error"}, "Reading the audio failed: I/O error"},
           {"/m/x.wav", {Kind::ReadFailed, ""}, "Reading the audio failed: unknown error"},
       }) {
    reader->files[c.path] = c.failure;
    auto result = Transcriber::readAudio(c.path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message) << c.path;
  }
}

// ---- BuiltinBatch ----

TEST_F(FileTranscriptionTest, RecogniserPiecesOfFiftySecondsOneAfterAnother) {
  Outcome out;
  // Fifty seconds at 16,000 samples a second are 800,000 samples, so 1,700,000 split into two full
  // pieces and a rest of 100,000.
  BuiltinBatch::transcribe(std::vector<float>(1'700'000), {"en-US"}, out.onProgress(), out.onDone());
  std::vector<std::size_t> frames;
  for (const char* text : {"first piece", "", "third"}) {
    loop.runUntilIdle();
    // The task count grows by one per round, which proves that the next piece starts after the
    // previous one is settled and that a repeated final does not start another.
    ASSERT_EQ(recognizer().tasks.size(), frames.size() + 1) << "the next piece waits for the last one";
    auto task = recognizer().task();
    bool ended = false;
    // Taking the frames also tells whether the request's audio was closed. A piece of a whole
    // recording is complete from the start, so it must be closed already.
    frames.push_back(task->takeFrames(&ended));
    EXPECT_TRUE(ended);
    EXPECT_EQ(task->request->taskHint, platform::RecognitionRequest::TaskHint::Dictation);
    // Just the final text of a piece is used, so partial results are not asked for; one that comes
    // anyway must leave no trace in the joined text.
    EXPECT_FALSE(task->request->shouldReportPartialResults);
    EXPECT_TRUE(task->request->requiresOnDeviceRecognition);
    task->partial("ignored");
    task->final(text);
    task->final("a second final for a settled piece is ignored");
  }
  loop.runUntilIdle();
  EXPECT_EQ(frames, (std::vector<std::size_t>{800'000, 800'000, 100'000}));
  ASSERT_EQ(out.progress.size(), 3u);
  // 800,000 ÷ 1,700,000 ≈ 0.4706 after the first piece and 1,600,000 ÷ 1,700,000 ≈ 0.9412 after
  // the second. The piece with an empty text counts as progress like the others.
  EXPECT_NEAR(out.progress[0], 0.4706, 1e-4);
  EXPECT_NEAR(out.progress[1], 0.9412, 1e-4);
  EXPECT_EQ(out.progress[2], 1.0);
  ASSERT_EQ(out.completions, 1);
  EXPECT_EQ(out.result->value(), "first piece third");
}

// Unlike a cloud piece, a failed recogniser piece does not end the call, since a silent stretch of
// a long recording is reported as a failure too. The texts around it are joined with one space.
TEST_F(FileTranscriptionTest, AMiddlePieceThatFailsLeavesOnlyAGap) {
  Outcome out;
  BuiltinBatch::transcribe(std::vector<float>(1'700'000), {"en-US"}, out.onProgress(), out.onDone());
  loop.runUntilIdle();
  recognizer().task()->final("before");
  loop.runUntilIdle();
  recognizer().task()->fail("No speech detected");
  loop.runUntilIdle();
  recognizer().task()->final("after");
  loop.runUntilIdle();
  // Two reports for three pieces: the failed one reports nothing, so progress goes from 0.47
  // straight to 1.0.
  ASSERT_EQ(out.progress.size(), 2u);
  EXPECT_NEAR(out.progress[0], 0.47, 0.01);
  EXPECT_EQ(out.progress[1], 1.0);
  ASSERT_EQ(out.completions, 1);
  EXPECT_EQ(out.result->value(), "before after");
}

TEST_F(FileTranscriptionTest, RecogniserChoiceAndItsRefusals) {
  struct Case {
    std::vector<std::string> locales;
    bool available;
    platform::AuthorizationStatus status;
    std::string error;  // "" when a task starts on en-US
  };
  using S = platform::AuthorizationStatus;
  for (const auto& c : std::vector<Case>{
           {{}, true, S::Authorized, ""},         // no language named: the installed model
           {{"xx-XX"}, true, S::Authorized, ""},  // a language without a model: English serves
           {{"en-US"},
            false,
            S::Authorized,
            "On-device speech recognition is not available for this language right now."},
           {{"en-US"}, true, S::Denied, "Speech recognition is not allowed (Settings > Speech)."},
       }) {
    recognition->forgetRecognizers();
    recognition->status = c.status;
    // Availability is a property of the recogniser, so it is set after the old ones were forgotten
    // and before the call that looks at it.
    recognizer().available = c.available;
    Outcome out;
    BuiltinBatch::transcribe(std::vector<float>(100), c.locales, out.onProgress(), out.onDone());
    loop.runUntilIdle();
    if (c.error.empty()) {
      EXPECT_EQ(recognizer().tasks.size(), 1u) << (c.locales.empty() ? "none" : c.locales.front());
      // The started task has not been given a text yet, so the call must still be open.
      EXPECT_EQ(out.completions, 0);
    } else {
      ASSERT_EQ(out.completions, 1);
      EXPECT_EQ(out.result->error().message, c.error);
    }
  }
  // The last row leaves permission denied. It is given back so that the empty recording below is
  // judged by its length alone.
  recognition->status = S::Authorized;
  recognizer().available = true;
  Outcome empty;
  BuiltinBatch::transcribe({}, {"en-US"}, empty.onProgress(), empty.onDone());
  EXPECT_EQ(empty.result->value(), "");
}

// The same 1,700,000 samples as in the whole-recording test, but arriving over time. Audio goes
// straight to the running piece until that has its 800,000 samples; what comes after waits for the
// next piece.
TEST_F(FileTranscriptionTest, AStreamIsRecognisedAsItComesInTheSamePiecesOneAtATime) {
  Outcome out;
  auto stream = BuiltinBatch::stream({"en-US"}, out.onDone());
  const std::vector<float> block(1'000, 0.1f);
  auto append = [&](std::size_t samples) {
    // Samples arrive in blocks of 1,000, and the loop runs after the last block. Amounts are
    // multiples of 1,000, so exactly the number asked for is appended.
    for (std::size_t i = 0; i < samples; i += block.size()) stream->append(block.data(), block.size());
    loop.runUntilIdle();
  };
  bool ended = false;
  append(500'000);
  ASSERT_EQ(recognizer().tasks.size(), 1u);
  EXPECT_EQ(recognizer().task()->takeFrames(&ended), 500'000u) << "the first piece hears the audio as it comes";
  EXPECT_FALSE(ended);
  EXPECT_FALSE(recognizer().task()->request->shouldReportPartialResults);

  append(1'200'000);  // 1.7 M samples in all, as in the whole-recording case
  // The first piece had 500,000 samples, so it takes 300,000 more and closes. The other 900,000
  // are held back until its text arrives.
  EXPECT_EQ(recognizer().task()->takeFrames(&ended), 300'000u);
  EXPECT_TRUE(ended) << "a piece ends at 50 s";
  EXPECT_EQ(recognizer().tasks.size(), 1u) << "the next piece waits for the last one's text";
  recognizer().task()->final("first piece");
  loop.runUntilIdle();
  ASSERT_EQ(recognizer().tasks.size(), 2u);
  // The second piece gets its full 800,000 from the held audio in one go, and is therefore closed
  // as soon as it starts.
  EXPECT_EQ(recognizer().task()->takeFrames(&ended), 800'000u);
  EXPECT_TRUE(ended);

  // Ending the stream while a piece is still running does not answer. It marks the remaining
  // 100,000 samples as the last piece, which starts once the second piece has failed.
  stream->end();
  recognizer().task()->fail("No speech detected");
  loop.runUntilIdle();
  ASSERT_EQ(recognizer().tasks.size(), 3u);
  EXPECT_EQ(recognizer().task()->takeFrames(&ended), 100'000u);
  EXPECT_TRUE(ended);
  // The end of the stream has been called and the last piece is closed, but its text is still due,
  // so the stream must not answer yet.
  EXPECT_EQ(out.completions, 0);
  recognizer().task()->final("third");
  loop.runUntilIdle();
  ASSERT_EQ(out.completions, 1);
  EXPECT_EQ(out.result->value(), "first piece third") << "the failed piece leaves a gap";
}

TEST_F(FileTranscriptionTest, AStreamWithoutARecogniserFailsAtItsEndAndACancelledOneNeverAnswers) {
  recognizer().available = false;
  Outcome refused;
  auto stream = BuiltinBatch::stream({"en-US"}, refused.onDone());
  const std::vector<float> samples(16'000, 0.1f);
  stream->append(samples.data(), samples.size());
  // A stream that found no recogniser takes audio without complaint and keeps the refusal for
  // end(), so the caller gets one answer at one known point.
  EXPECT_EQ(refused.completions, 0);
  stream->end();
  ASSERT_EQ(refused.completions, 1);
  EXPECT_EQ(refused.result->error().message,
            "On-device speech recognition is not available for this language right now.");

  recognizer().available = true;
  Outcome cancelled;
  stream = BuiltinBatch::stream({"en-US"}, cancelled.onDone());
  stream->append(samples.data(), samples.size());
  stream->cancel();
  ASSERT_EQ(recognizer().tasks.size(), 1u);
  EXPECT_TRUE(recognizer().task()->cancelled);
  // After cancel() the end of the stream must not produce an answer, neither at once nor from work
  // left on the loop.
  stream->end();
  loop.runUntilIdle();
  EXPECT_EQ(cancelled.completions, 0);
}

// ---- FileJobs ----

class FileJobsTest : public FileTranscriptionTest {
 protected:
  FileJobsTest() {
    QLSpeechConfig::setEngine(SpeechEngine::builtin);
    // The base constructor has already reset the shared list, so what is set here is not undone by
    // that reset.
    jobs.notes = notes;
    jobs.onChange = [this] { ++changes; };
  }

  // Starts a job for a file of `samples` samples and lets it reach the recogniser.
  void start(const std::string& path, std::size_t samples = 16'000) {
    // The fake reader must know the file before the job starts, because the job reads it while the
    // loop runs.
    reader->files[path] = std::vector<float>(samples, 0.2f);
    jobs.transcribe(path);
    loop.runUntilIdle();
  }

  FileJobs& jobs = FileJobs::shared();
  FakeApplication app;
  // Built from the fake application, which is therefore declared before it; members are made in
  // the order they are declared.
  std::shared_ptr<FakeNotesWindow> notes = std::make_shared<FakeNotesWindow>(app);
  int changes = 0;
};

TEST_F(FileJobsTest, ASuccessfulJobMakesANoteCopiesAndNotifies) {
  start("/media/talk.m4a");
  ASSERT_EQ(jobs.jobs().size(), 1u);
  EXPECT_EQ(jobs.jobs()[0].status, "Transcribing");
  // The step shown once the audio is read and handed to the recogniser, before a piece has
  // reported progress of its own.
  EXPECT_EQ(jobs.jobs()[0].progress, 0.05);
  recognizer().task()->final("  hello world \n");
  loop.runUntilIdle();
  // The job is finished by now, but its notification waits for the permission answer, so the loop
  // has to run once more after it.
  notifications->answer();
  loop.runUntilIdle();

  const auto& job = jobs.jobs()[0];
  EXPECT_EQ(job.name, "talk.m4a");
  EXPECT_EQ(job.status, "Done, copied");
  EXPECT_TRUE(job.done);
  EXPECT_EQ(job.progress, 1.0);
  // The blanks and the line break around the recognised text are gone in the note as well as on
  // the clipboard.
  EXPECT_EQ(notes->calls, (std::vector<std::string>{"addNote Upload hello world"}));
  EXPECT_EQ(pasteboard->string(), "hello world");
  EXPECT_EQ(pasteboard->lifetime, platform::TextLifetime::kept) << "the transcript is the user's to keep";
  ASSERT_EQ(notifications->sent.size(), 1u);
  EXPECT_EQ(notifications->sent[0].title, "Transcribed talk.m4a");
  EXPECT_EQ(notifications->sent[0].body, "The text is a new note and on the clipboard.");

  auto entry = jobs.snapshot()[0];
  EXPECT_EQ(entry["eta"], "");
  EXPECT_EQ(entry["error"], "");
  EXPECT_EQ(entry["done"], true);
  EXPECT_EQ(entry["id"], job.id);
}

TEST_F(FileJobsTest, FailuresEndTheJobWithTheirMessageAndNoNoteOrNotification) {
  reader->files["/m/notes.txt"] = platform::AudioFileFailure{platform::AudioFileFailure::Kind::NoAudio, {}};
  jobs.transcribe("/m/notes.txt");
  loop.runUntilIdle();
  start("/m/quiet.wav");
  // Blanks and line breaks alone are not a transcript: the job ends with "No speech found" instead
  // of making an empty note.
  recognizer().task()->final(" \n\t ");
  loop.runUntilIdle();
  recognition->status = platform::AuthorizationStatus::Denied;
  start("/m/denied.wav");

  ASSERT_EQ(jobs.jobs().size(), 3u);
  struct Expect {
    std::string status, error;
  };
  // Newest first, so the rows run against the order in which the jobs were started. The status
  // stays at the step where a job failed: the text file did not get past reading, while the other
  // two reached the recogniser step.
  std::vector<Expect> expected{{"Transcribing", "Speech recognition is not allowed (Settings > Speech)."},
                               {"Transcribing", "No speech found"},
                               {"Reading the audio", "This file has no audio Quillet can read (txt)."}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(jobs.jobs()[i].done);
    EXPECT_EQ(jobs.jobs()[i].status, expected[i].status);
    EXPECT_EQ(jobs.jobs()[i].error, expected[i].error);
  }
  EXPECT_TRUE(notes->calls.empty());
  EXPECT_FALSE(pasteboard->string());
  // Permission is not even asked for when there is nothing to announce.
  EXPECT_EQ(notifications->requests, 0);
}

TEST_F(FileJobsTest, ASixthJobPushesOutTheOldestWhoseLaterUpdatesAreIgnored) {
  // Long enough for three pieces, so that its first final text causes a progress report and not
  // the end of the job.
  start("/m/oldest.wav", 1'700'000);
  // Kept now, because the recogniser's current task changes with each job started below.
  auto oldest = recognizer().task();
  for (int i = 1; i <= 5; ++i) start("/m/" + std::to_string(i) + ".wav");
  ASSERT_EQ(jobs.jobs().size(), FileJobs::kMaxJobs);
  EXPECT_EQ(jobs.jobs().front().name, "5.wav");
  EXPECT_EQ(jobs.jobs().back().name, "1.wav");

  int before = changes;
  auto listed = jobs.snapshot();
  oldest->final("still runs");  // progress for a job no longer listed
  loop.runUntilIdle();
  // A job that was pushed out keeps running, but its report must neither call onChange nor alter a
  // listed job.
  EXPECT_EQ(changes, before);
  EXPECT_EQ(jobs.snapshot(), listed);
}

TEST_F(FileJobsTest, ProgressNeverFalls) {
  // 21 pieces: the first reports 800,000 ÷ 16,100,000 ≈ 0.0497, below the 0.05 step.
  start("/m/long.wav", 16'100'000);
  EXPECT_EQ(jobs.jobs()[0].progress, 0.05);
  recognizer().task()->final("x");
  loop.runUntilIdle();
  EXPECT_EQ(jobs.jobs()[0].progress, 0.05);
  recognizer().task()->final("y");
  loop.runUntilIdle();
  // Two pieces make 1,600,000 ÷ 16,100,000 ≈ 0.0994, the first report above the 0.05 already
  // shown.
  EXPECT_NEAR(jobs.jobs()[0].progress, 0.0994, 1e-4);
}

TEST_F(FileJobsTest, RemainingTimeText) {
  struct Case {
    long long elapsed;
    double progress;
    std::string text;
  };
  // The time left is elapsed × (1 − progress) ÷ progress: 20 s at 0.1 gives 180 s, shown as 3m.
  // Minutes are cut, not rounded: 100 s at 0.09 gives about 1,011 s, or 16.9 minutes, shown as
  // 16m. At 0.08 the text stays empty, since so early a guess would be wild.
  for (const auto& c : std::vector<Case>{{30, 0.08, ""},
                                         {30, 0.5, "~30s left"},
                                         {20, 0.1, "~3m left"},
                                         {100, 0.09, "~16m left"},
                                         {59, 0.5, "~59s left"},
                                         {60, 0.5, "~1m left"},
                                         {0, 0.5, "~0s left"}}) {
    EXPECT_EQ(FileJobs::remainingText(c.elapsed, c.progress), c.text) << c.elapsed << "s at " << c.progress;
  }
}

TEST_F(FileJobsTest, SnapshotCountsWholeSecondsAndShowsTheRemainingTime) {
  start("/m/long.wav", 1'700'000);
  loop.advance(30.7);
  recognizer().task()->final("x");
  loop.runUntilIdle();
  auto entry = jobs.snapshot()[0];
  // 30.7 s count as 30, and the estimate uses that whole number: 30 × 0.5294 ÷ 0.4706 = 33.75, cut
  // to 33.
  EXPECT_EQ(entry["elapsed"], 30);
  EXPECT_EQ(entry["status"], "Transcribing");
  EXPECT_EQ(entry["eta"], "~33s left");  // (1 - 0.4706) × 30 ÷ 0.4706
}

TEST_F(FileJobsTest, PickingAndDroppingStartJobsOnlyForMediaFiles) {
  auto panel = std::make_shared<FakeOpenPanel>();
  platform::OpenPanel::setShared(panel);

  jobs.pickFile();
  ASSERT_TRUE(panel->isOpen());
  EXPECT_EQ(panel->options.message, "Select audio file to transcribe");
  EXPECT_FALSE(panel->options.allowsMultipleSelection);
  EXPECT_FALSE(panel->options.chooseDirectories);
  EXPECT_EQ(panel->options.allowedExtensions.size(), 21u) << "13 audio and 11 video types, 3 in both";
  // An empty choice means the user cancelled: no job is made and onChange is not called.
  panel->choose({});  // cancelled
  EXPECT_TRUE(jobs.jobs().empty());
  EXPECT_EQ(changes, 0);

  // Asked again while the chooser is up (the menu, then the tray): the open one comes forward.
  jobs.pickFile();
  jobs.pickFile();
  jobs.pickFile();
  // One chooser was begun by the cancelled round and one by the three calls above, whose second
  // and third raised it.
  EXPECT_EQ(panel->begun, 2) << "one chooser at a time";
  EXPECT_EQ(panel->raised, 2);
  panel->choose({"/m/picked.mkv"});
  ASSERT_EQ(jobs.jobs().size(), 1u);
  EXPECT_EQ(jobs.jobs()[0].name, "picked.mkv");
  jobs.pickFile();
  EXPECT_EQ(panel->begun, 3) << "a new chooser once the last one closed";
  panel->choose({});

  // The result tells whether at least one file was taken. With none of a known type the drop is
  // turned down and the list stays as it was.
  EXPECT_FALSE(jobs.transcribeDropped({"/m/readme.txt", "/m/no-extension"}));
  EXPECT_EQ(jobs.jobs().size(), 1u);
  // Files of other types are skipped without spoiling the drop, and upper-case extensions match.
  // Jobs start in the order given, so the last file ends up at the front.
  EXPECT_TRUE(jobs.transcribeDropped({"/m/a.txt", "/m/Song.FLAC", "/m/clip.m2ts"}));
  ASSERT_EQ(jobs.jobs().size(), 3u);
  EXPECT_EQ(jobs.jobs()[0].name, "clip.m2ts");
  EXPECT_EQ(jobs.jobs()[1].name, "Song.FLAC");
}

// ---- Notify ----

TEST_F(FileTranscriptionTest, NotificationsWaitForThePermissionAnswerThenGoOutInOrder) {
  // The three posts wait behind one permission request. The first and third share a title on
  // purpose, to show that each still gets an identifier of its own.
  Notify::post("A", "1");
  Notify::post("B", "2");
  Notify::post("A", "3");
  loop.runUntilIdle();
  EXPECT_EQ(notifications->requests, 1);
  EXPECT_TRUE(notifications->sent.empty());

  notifications->answer();
  loop.runUntilIdle();
  ASSERT_EQ(notifications->sent.size(), 3u);
  EXPECT_EQ(notifications->sent[0].body, "1");
  EXPECT_EQ(notifications->sent[1].body, "2");
  EXPECT_EQ(notifications->sent[2].body, "3");
  EXPECT_NE(notifications->sent[0].identifier, notifications->sent[2].identifier) << "equal titles do not replace";

  // Once the permission is answered, a later post goes out without asking again.
  Notify::post("C", "4");
  loop.runUntilIdle();
  EXPECT_EQ(notifications->requests, 1);
  ASSERT_EQ(notifications->sent.size(), 4u);
  EXPECT_EQ(notifications->sent[3].title, "C");
}

}  // namespace
