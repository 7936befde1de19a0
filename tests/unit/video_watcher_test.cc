// The video folder watcher on virtual time: which files a scan queues and in
// what order, the skip of OBS's dictation recordings, the wait for a missing
// model, the retries after failures that may pass, the record of handled
// videos across a restart, and note names.

#include "video/video_watcher.h"

#include <gtest/gtest.h>

#include "base/test_loop.h"
#include "fakes/fake_application.h"
#include "fakes/fake_file_services.h"
#include "fakes/fake_folders.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_notes_window.h"
#include "fakes/fake_services.h"
#include "fakes/fake_whisper_api.h"
#include "fakes/scripted_obs.h"
#include "platform/notify.h"
#include "speech/speech_config.h"
#include "transcribe/transcriber.h"
#include "triggers/desktop_settings.h"
#include "unit/whisper_test_support.h"
#include "video/obs.h"
#include "whisper/whisper_transcriber.h"

namespace {

constexpr const char* kFolder = "/home/me/Videos";

class VideoWatcherTest : public ::testing::Test {
 protected:
  VideoWatcherTest() {
    platform::Folders::setShared(folders);
    platform::AudioFileReader::setShared(reader);
    platform::UserNotifications::setShared(notifications);
    platform::WebSocketClient::setShared(socketClient);
    OBS::setShared(obs);
    QLWhisper::setApi(whisper.table());
    ScratchDataHome::place(*QLWhisper::model(QLSpeechConfig::whisperModel()));
    Notify::resetForTesting();
    DesktopSettings::setVideoWatch(true);
    DesktopSettings::setVideoFolders({kFolder});
    folders->entries[kFolder];
    watcher->notes = notes;
  }
  ~VideoWatcherTest() override {
    watcher.reset();
    QLWhisper::setApi(nullptr);
    Notify::resetForTesting();
    OBS::setShared(nullptr);
    platform::WebSocketClient::setShared(nullptr);
    platform::UserNotifications::setShared(nullptr);
    platform::AudioFileReader::setShared(nullptr);
    platform::Folders::setShared(nullptr);
  }

  // A video that decodes (one second of silence) and has been still for a minute.
  std::string video(const std::string& name, double createdAgo = 120) {
    const double now = base::Clock::shared().now();
    auto path = folders->add(kFolder, name, now - createdAgo, now - 60);
    reader->files[path] = std::vector<float>(16000, 0.0f);
    return path;
  }
  // The notifications so far as "title | body"; the permission is granted on first use.
  std::vector<std::string> posted() {
    loop.runUntilIdle();
    notifications->answer();
    loop.runUntilIdle();
    std::vector<std::string> lines;
    for (const auto& n : notifications->sent) lines.push_back(n.title + " | " + n.body);
    return lines;
  }
  static std::string record() { return ScratchDataHome::read(VideoWatcher::logURL()); }

  base::TestLoop loop;
  FakeServices services;
  ScratchDataHome home;
  FakeWhisperApi whisper;
  std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
  std::shared_ptr<FakeAudioFileReader> reader = std::make_shared<FakeAudioFileReader>();
  std::shared_ptr<FakeUserNotifications> notifications = std::make_shared<FakeUserNotifications>();
  std::shared_ptr<FakeWebSocketClient> socketClient = std::make_shared<FakeWebSocketClient>();
  ScriptedObs peer{*socketClient};
  std::shared_ptr<OBS> obs = std::make_shared<OBS>();
  FakeApplication app;
  std::shared_ptr<FakeNotesWindow> notes = std::make_shared<FakeNotesWindow>(app);
  std::shared_ptr<VideoWatcher> watcher = std::make_shared<VideoWatcher>();
};

TEST(VideoNoteTest, PrefixKeepsFortySafeCharactersOfTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/v/my clip (2).mov", "VideoTranscript-my_clip_2_"},
      {"/v/¡¿!.mp4", "VideoTranscript-_"},
      {"/v/Screen Recording 2024-05-01 at 10.11.12.mp4", "VideoTranscript-Screen_Recording_2024-05-01_at_10_11_12"},
      {"/v/größe_über.mkv", "VideoTranscript-gr_e__ber"},
      {"/v/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.mp4",
       "VideoTranscript-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const auto& [path, prefix] : cases) EXPECT_EQ(VideoWatcher::notePrefix(path), prefix) << path;
}

TEST_F(VideoWatcherTest, NewVideosBecomeNotesOldestFirstOnceTheyAreStill) {
  const std::string newer = video("newer.mp4", 100);
  const std::string older = video("Older Clip.MOV", 300);
  video("notes.txt");
  const std::string done = video("done.mkv");
  std::ofstream(VideoWatcher::logURL()) << done << "\n";
  const double now = base::Clock::shared().now();
  const std::string growing = folders->add(kFolder, "growing.webm", now - 400, now - 1);
  reader->files[growing] = std::vector<float>(16000, 0.0f);

  watcher->apply();
  loop.advance(1.9);
  EXPECT_TRUE(notes->calls.empty());
  loop.advance(0.1);
  EXPECT_EQ(notes->calls,
            (std::vector<std::string>{"addNote VideoTranscript-Older_Clip Source video: Older Clip.MOV\n\nHello world.",
                                      "addNote VideoTranscript-newer Source video: newer.mp4\n\nHello world."}));
  EXPECT_EQ(record(), done + "\n" + older + "\n" + newer + "\n");

  // The file still being written is picked up by the scan 5 s later.
  loop.advance(5);
  ASSERT_EQ(notes->calls.size(), 3u);
  EXPECT_EQ(posted(), (std::vector<std::string>{"Video transcribed | Older Clip.MOV", "Video transcribed | newer.mp4",
                                                "Video transcribed | growing.webm"}));

  // Folder events push the scan out: it comes 5 s after the last one.
  video("later.mp4");
  folders->change(kFolder);
  loop.advance(4);
  folders->change(kFolder);
  loop.advance(4.9);
  EXPECT_EQ(notes->calls.size(), 3u);
  loop.advance(0.1);
  EXPECT_EQ(notes->calls.size(), 4u);

  // Watching off: no events, no scans.
  DesktopSettings::setVideoWatch(false);
  watcher->apply();
  EXPECT_TRUE(folders->watching.empty());
  video("after.mp4");
  loop.advance(60);
  EXPECT_EQ(notes->calls.size(), 4u);
}

TEST_F(VideoWatcherTest, RecordingsOfOurDictationsAreSkipped) {
  DesktopSettings::setObsEnabled(true);
  obs->startRecordingIfEnabled();
  loop.runUntilIdle();
  const double start = obs->sessions().back().start;
  loop.advance(20);
  obs->stopRecordingIfOurs();
  loop.advance(200);
  const double end = start + 20;
  struct Case {
    const char* name;
    std::optional<double> created;
    bool skipped;
  };
  const Case cases[] = {
      {"at-start.mkv", start + 0.05, true},   {"before-start.mkv", start - 30, true},
      {"at-end.mkv", end + 30, true},         {"after-end.mkv", end + 30.5, false},
      {"long-before.mkv", start - 31, false}, {"no-date.mkv", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto path = folders->add(kFolder, c.name, c.created, start - 100);
    reader->files[path] = std::vector<float>(16000, 0.0f);
  }
  watcher->apply();
  loop.advance(2);
  auto sent = posted();
  for (const auto& c : cases) {
    const std::string skip = std::string("Skipped: ") + c.name + " | It is the screen recording of a dictation.";
    const std::string done = std::string("Video transcribed | ") + c.name;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), c.skipped ? skip : done), 1) << c.name;
    EXPECT_NE(record().find(std::string(kFolder) + "/" + c.name + "\n"), std::string::npos) << c.name;
  }
  EXPECT_EQ(notes->calls.size(), 3u);
}

TEST_F(VideoWatcherTest, AMissingModelIsToldOnceAndTheVideosWaitForRetry) {
  std::filesystem::remove(QLWhisper::path(*QLWhisper::model(QLSpeechConfig::whisperModel())));
  const std::string second = video("second.mp4", 100);
  const std::string first = video("first.mp4", 200);
  watcher->apply();
  for (int i = 0; i < 3; ++i) {
    loop.advance(5);
    folders->change(kFolder);
  }
  watcher->retry();
  loop.advance(10);
  const std::string waiting =
      "Videos are waiting | Download the Whisper model (Settings > Speech > Engine: Whisper) to transcribe new "
      "videos on this computer.";
  // Told once for all the scans, and again after a retry that found no model either.
  EXPECT_EQ(posted(), (std::vector<std::string>{waiting, waiting}));
  EXPECT_EQ(watcher->queue(), (std::deque<std::string>{first, second}));
  EXPECT_TRUE(notes->calls.empty());
  EXPECT_EQ(record(), "");

  ScratchDataHome::place(*QLWhisper::model(QLSpeechConfig::whisperModel()));
  watcher->retry();
  loop.runUntilIdle();
  EXPECT_EQ(record(), first + "\n" + second + "\n");
  EXPECT_TRUE(watcher->queue().empty());
}

TEST_F(VideoWatcherTest, AFailedVideoIsNeverTriedAgainEvenAfterARestart) {
  const std::string damaged = folders->add(kFolder, "damaged.mp4", 1, 1);  // the reader has no audio for it
  const std::string failing = video("failing.mkv", 50);
  const std::string odd = video("two\nlines.mp4", 40);  // a name the record file cannot hold on one line
  whisper.gpuLoads = whisper.cpuLoads = false;          // the model does not load
  watcher->apply();
  loop.advance(2);
  loop.advance(30);  // later scans find nothing new, the odd name included
  auto sent = posted();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "Skipped: damaged.mp4 | This file has no audio Quillet can read (mp4).");
  EXPECT_EQ(sent[1], "Could not transcribe failing.mkv | The Whisper model could not be loaded (too little memory?).");
  EXPECT_EQ(sent[2].rfind("Could not transcribe two\nlines.mp4 | ", 0), 0u) << sent[2];

  // The next run of the app reads the record and leaves both failures alone.
  watcher = std::make_shared<VideoWatcher>();
  watcher->notes = notes;
  watcher->apply();
  folders->change(kFolder);
  loop.advance(30);
  EXPECT_EQ(posted().size(), 4u);  // only the odd name again, which no record line can hold
  EXPECT_TRUE(record().starts_with(damaged + "\n" + failing + "\n"));
}

// A failure that may pass (told by its kind, from the cloud client) leaves
// the video out of the record: the queue waits a minute, then longer, and
// goes on at once when a key or setting changes, with one notification for
// the whole wait. Only a file that cannot be read is recorded for good.
TEST_F(VideoWatcherTest, PassingFailuresAreRetriedLaterAndOnlyUnreadableFilesAreRecorded) {
  QLWhisper::setApi(whisper.table(/*available=*/false));  // videos go to the speech settings' engine
  QLSpeechConfig::setEngine(SpeechEngine::openai);
  auto http = std::make_shared<FakeHttpClient>();
  platform::HttpClient::setShared(http);
  struct Case {
    const char* name;
    bool hasKey;
    std::function<void()> answer;  // the service's failing answer; none when nothing is sent
    std::string told;
    bool recorded;
  };
  const std::string later = " Quillet tries them again later.";
  const std::vector<Case> cases = {
      {"no network", true, [&] { http->answer(0, "", "Could not connect to the server."); },
       "Videos are waiting | OpenAI could not be reached: Could not connect to the server." + later, false},
      {"rate limit", true, [&] { http->answer(429, R"({"error":{"message":"Rate limit reached"}})"); },
       "Videos are waiting | OpenAI says the key is over its limit or out of credit." + later, false},
      {"server error", true, [&] { http->answer(500, "<html>Internal Server Error</html>"); },
       "Videos are waiting | OpenAI failed (HTTP 500)." + later, false},
      {"missing key", false, nullptr, "Videos are waiting | No OpenAI key yet (Settings > Speech)." + later, false},
      {"unreadable", true, nullptr, "Skipped: unreadable.mp4 | Permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services.secrets->items.clear();
    if (c.hasKey) services.secrets->items["speechKey.openai"] = "sk-test";
    notifications->sent.clear();
    const std::string file = video(std::string(c.name) + ".mp4");
    if (c.recorded) {
      reader->files[file] =
          platform::AudioFileFailure{platform::AudioFileFailure::Kind::CannotOpen, "Permission denied"};
    }
    const std::size_t sentBefore = http->calls.size();
    auto failAgain = [&] {
      if (c.answer && http->waiting() > 0) c.answer();
      loop.runUntilIdle();
    };
    watcher = std::make_shared<VideoWatcher>();
    watcher->notes = notes;
    watcher->apply();
    loop.advance(2);
    failAgain();
    EXPECT_EQ(posted(), std::vector<std::string>{c.told});
    EXPECT_EQ(record().find(file) != std::string::npos, c.recorded);
    if (c.recorded) {
      EXPECT_EQ(http->calls.size(), sentBefore) << "nothing is sent for a file that cannot be read";
      EXPECT_TRUE(watcher->queue().empty());
      continue;
    }
    EXPECT_EQ(watcher->queue(), std::deque<std::string>{file});

    // Not in a tight loop: scans meanwhile send nothing; the try after a
    // minute fails again without a second notification, and the next waits
    // two minutes.
    const std::size_t sentFirst = http->calls.size();
    folders->change(kFolder);
    loop.advance(59);
    EXPECT_EQ(http->calls.size(), sentFirst);
    loop.advance(1);
    if (c.answer) {
      EXPECT_EQ(http->waiting(), 1u) << "tried again after a minute";
    }
    failAgain();
    loop.advance(119);
    EXPECT_EQ(http->waiting(), 0u);
    EXPECT_EQ(posted().size(), 1u);
    EXPECT_EQ(record().find(file), std::string::npos);

    // A key set or a setting changed: the video goes on at once.
    services.secrets->items["speechKey.openai"] = "sk-test";
    watcher->retry();
    loop.runUntilIdle();
    ASSERT_EQ(http->waiting(), 1u);
    http->answer(200, R"({"text":"Back online."})");
    loop.runUntilIdle();
    EXPECT_EQ(notes->calls.back(),
              "addNote " + VideoWatcher::notePrefix(file) + " Source video: " + c.name + ".mp4\n\nBack online.");
    EXPECT_NE(record().find(file), std::string::npos);
    EXPECT_TRUE(watcher->queue().empty());
  }
  platform::HttpClient::setShared(nullptr);
}

TEST_F(VideoWatcherTest, AnAddedFolderKeepsItsVideos) {
  const std::string old = video("old.mp4");
  video("readme.txt");
  watcher->baseline(kFolder);
  EXPECT_EQ(record(), old + "\n");
  watcher->apply();
  loop.advance(10);
  EXPECT_TRUE(notes->calls.empty());
  EXPECT_TRUE(posted().empty());
}

TEST_F(VideoWatcherTest, WithoutLocalWhisperTheSpeechEngineTranscribes) {
  QLWhisper::setApi(whisper.table(/*available=*/false));
  std::filesystem::remove(QLWhisper::path(*QLWhisper::model(QLSpeechConfig::whisperModel())));
  const std::pair<SpeechEngine, SpeechEngine> engines[] = {{SpeechEngine::openai, SpeechEngine::openai},
                                                           {SpeechEngine::gemini, SpeechEngine::gemini},
                                                           {SpeechEngine::builtin, SpeechEngine::builtin},
                                                           {SpeechEngine::whisper, SpeechEngine::builtin}};
  for (const auto& [chosen, used] : engines) {
    QLSpeechConfig::setEngine(chosen);
    EXPECT_EQ(VideoWatcher::engine(), used) << idOf(chosen);
  }
  std::vector<std::string> providers;
  Transcriber::setCloudForTesting([&](std::vector<float>, const std::string& provider, const std::vector<std::string>&,
                                      Transcriber::Completion done) {
    providers.push_back(provider);
    done(std::string("from the cloud"));
  });
  QLSpeechConfig::setEngine(SpeechEngine::openai);
  video("talk.mp4");
  watcher->apply();
  loop.advance(2);
  Transcriber::setCloudForTesting(nullptr);
  EXPECT_EQ(providers, std::vector<std::string>{"openai"});
  EXPECT_EQ(notes->calls,
            std::vector<std::string>{"addNote VideoTranscript-talk Source video: talk.mp4\n\nfrom the cloud"});
}

}  // namespace
