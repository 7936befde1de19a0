/*
 * Turns new videos in the watched folders into notes, one video at a time. A folder change or a
 * call to apply schedules a scan, which appends unseen files to queue_; next takes the front one
 * and sends it to background work, and finish, back on the main thread, records the result and
 * calls next again. A log on disk and a set in memory tell which files are done. The queue stands
 * still while a Whisper model is missing or after a passing error, and is picked up again by a
 * timer, a scan or retry.
 */
#include "video/video_watcher.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "base/clock.h"
#include "base/main_thread.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/notify.h"
#include "platform/shared_slot.h"
#include "speech/speech_config.h"
#include "transcribe/transcriber.h"
#include "triggers/desktop_settings.h"
#include "video/obs.h"
#include "whisper/whisper_models.h"
#include "whisper/whisper_transcriber.h"

namespace {

constexpr std::size_t kMaxPrefixName = 40;

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

platform::SharedSlot<VideoWatcher, VideoWatcher> sharedInstance;

}  // namespace

VideoWatcher& VideoWatcher::shared() { return sharedInstance.get(); }
void VideoWatcher::setShared(std::shared_ptr<VideoWatcher> watcher) { sharedInstance.set(std::move(watcher)); }

// Reduces the file name to characters that suit a note's name: "/v/My clip (1).mp4" becomes
// "VideoTranscript-My_clip_1_". A run of other characters gives a single underscore, and so does a
// failed replacement of the whole name.
std::string VideoWatcher::notePrefix(const std::string& path) {
  const std::string stem = std::filesystem::path(fileName(path)).stem().string();
  std::string name = text::regexReplace(stem, "[^A-Za-z0-9_-]+", "_").value_or("_");
  // Only ASCII is left, so bytes are characters.
  return "VideoTranscript-" + name.substr(0, kMaxPrefixName);
}

std::filesystem::path VideoWatcher::logURL() {
  const auto folder = paths::applicationSupport();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder / "processed_videos.txt";
}

SpeechEngine VideoWatcher::engine() {
  if (QLWhisper::available()) return SpeechEngine::whisper;
  // No model could ever run here; Whisper chosen in an older build's settings
  // would fail every video for good, so the on-device recogniser stands in.
  SpeechEngine chosen = QLSpeechConfig::engine();
  return chosen == SpeechEngine::whisper ? SpeechEngine::builtin : chosen;
}

// Joins the log with handled_, so a file whose log line could not be written is still skipped for
// as long as this watcher lives.
std::set<std::string> VideoWatcher::processed() const {
  std::ifstream in(logURL(), std::ios::binary);
  std::set<std::string> lines(handled_);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

void VideoWatcher::markProcessed(const std::string& file) {
  handled_.insert(file);
  // Appending never rewrites what is there; a missing file is created.
  std::ofstream out(logURL(), std::ios::binary | std::ios::app);
  out << file << '\n';
}

// Rebuilds everything from the settings, so it can be called again after any change. Waiting after
// an error is dropped first, and the old watches go before new ones are made.
void VideoWatcher::apply() {
  DCHECK_ON_MAIN_THREAD();
  resume();
  sources_.clear();
  if (!DesktopSettings::videoWatch()) {
    // Off stops the scans too; a video in progress still finishes.
    debounce_.cancel();
    return;
  }
  auto& folders = platform::Folders::shared();
  for (const auto& folder : DesktopSettings::videoFolders()) {
    auto source = folders.watch(
        folder, dispatch::weakly(shared_from_this(), [](VideoWatcher& self) { self.scheduleScan(kQuietDelay); }));
    // A folder that cannot be watched is left out here, but scan still lists it, since it reads
    // the folders from the settings itself.
    if (source) sources_.push_back(std::move(source));
  }
  scheduleScan(kApplyDelay);
}

void VideoWatcher::scheduleScan(double seconds) {
  debounce_.schedule(dispatch::main(), seconds,
                     dispatch::weakly(shared_from_this(), [](VideoWatcher& self) { self.scan(); }));
}

void VideoWatcher::scan() {
  DCHECK_ON_MAIN_THREAD();
  const auto done = processed();
  const double now = base::Clock::shared().now();
  auto& folders = platform::Folders::shared();
  struct Found {
    std::string file;
    double created;
  };
  std::vector<Found> found;
  bool stillWritten = false;
  for (const auto& folder : DesktopSettings::videoFolders()) {
    for (const auto& file : folders.list(folder)) {
      if (!Transcriber::isVideoPath(file) || done.contains(file)) continue;
      // A file being transcribed is in neither the queue nor the log, so it needs its own check.
      // The next line catches a file listed twice in one scan, as with a folder entered twice.
      if (inFlight_ == file || std::find(queue_.begin(), queue_.end(), file) != queue_.end()) continue;
      if (std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.file == file; })) continue;
      const auto dates = folders.dates(file);
      // A recently changed file may still be growing, so it is left for another scan. A
      // modification time in the future also counts as recent, while an unknown one does not hold
      // the file back.
      if (dates.modified && now - *dates.modified < kQuietDelay) {
        stillWritten = true;
        continue;
      }
      found.push_back({file, dates.created.value_or(now)});
    }
  }
  if (stillWritten) scheduleScan(kQuietDelay);
  // Orders only this batch by creation time; it then goes behind files queued earlier. Equal times
  // keep the listing order, and a file without a creation date counts as created now.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.created < b.created; });
  for (auto& f : found) queue_.push_back(std::move(f.file));
  // Called even when nothing new was found, which gives a queue waiting for the Whisper model
  // another chance.
  next();
}

// Matches the creation time against both ends of each session. If the window were 10 s, a session
// from 1000 to 1060 would claim files created at 992 or 1068, but not at 1030. A file without a
// creation date is treated as the user's own.
bool VideoWatcher::fromOurOBS(const std::string& file) const {
  const auto created = platform::Folders::shared().dates(file).created;
  if (!created) return false;
  auto near = [&](double t) { return std::fabs(*created - t) <= kRecordingWindow; };
  const auto& sessions = OBS::shared().sessions();
  return std::any_of(sessions.begin(), sessions.end(),
                     [&](const OBS::Session& s) { return near(s.start) || (s.end && near(*s.end)); });
}

void VideoWatcher::next() {
  DCHECK_ON_MAIN_THREAD();
  if (working_ || paused_ || queue_.empty()) return;
  const std::string file = queue_.front();
  queue_.pop_front();
  if (fromOurOBS(file)) {
    markProcessed(file);
    Notify::post("Skipped: " + fileName(file), "It is the screen recording of a dictation.");
    next();
    return;
  }
  const SpeechEngine with = engine();
  if (with == SpeechEngine::whisper) {
    const auto* model = QLWhisper::model(QLSpeechConfig::whisperModel());
    if (!model || !QLWhisper::isDownloaded(*model)) {
      // The file returns to the front so the order holds. Nothing is marked as paused, so each
      // later next checks for the model again, while the flag limits the notice to one until
      // retry.
      queue_.push_front(file);
      if (!toldAboutModel_) {
        toldAboutModel_ = true;
        Notify::post("Videos are waiting",
                     "Download the Whisper model (Settings > Speech > Engine: Whisper) to transcribe new videos on "
                     "this computer.");
      }
      return;
    }
  }
  // Both are set before the work leaves the main thread: working_ stops a second video from
  // starting, and inFlight_ stops a scan from queuing this one again.
  working_ = true;
  inFlight_ = file;
  // Not the one-thread utility pool: that is the keyring's queue, and a long
  // video would hold up the settings screen's keyring reads.
  dispatch::global().async([weak = weak_from_this(), file, with] {
    // Brings the outcome to the main thread, or drops it if the watcher is gone. The file is then
    // not logged, so a later run can find it again.
    auto back = dispatch::onMainWhileAlive(
        weak, [file](VideoWatcher& watcher, bool decoded, const Result<std::string>& outcome) {
          watcher.finish(file, decoded, outcome);
        });
    auto samples = Transcriber::readAudio(file);
    // Passing false tells finish that the audio could not be read, which is reported as a skip and
    // not as a failed transcription.
    if (!samples) return back(false, samples.error());
    Transcriber::transcribe(std::move(samples).value(), with, nullptr,
                            [back](Result<std::string> outcome) { back(true, std::move(outcome)); });
  });
}

void VideoWatcher::finish(const std::string& file, bool decoded, const Result<std::string>& outcome) {
  working_ = false;
  inFlight_.reset();
  // This check must come before markProcessed, or a file that failed for a passing reason would
  // never be tried again.
  if (!outcome && outcome.error().passing()) {
    waitAfter(file, outcome.error());
    return;
  }
  // A failed video is recorded too: it is never tried again.
  markProcessed(file);
  const std::string name = fileName(file);
  if (!outcome) {
    Notify::post((decoded ? "Could not transcribe " : "Skipped: ") + name, outcome.error().message);
  } else {
    toldAboutFailure_ = false;
    nextRetryDelay_ = kFirstRetryDelay;
    if (auto window = notes.lock())
      window->addNote(notePrefix(file), "Source video: " + name + "\n\n" + outcome.value());
    Notify::post("Video transcribed", name);
  }
  next();
}

void VideoWatcher::waitAfter(const std::string& file, const QLTranscribeError& error) {
  // The next video would most likely fail the same way: the whole queue waits.
  queue_.push_front(file);
  paused_ = true;
  retryLater_.schedule(dispatch::main(), nextRetryDelay_, dispatch::weakly(shared_from_this(), [](VideoWatcher& self) {
                         self.paused_ = false;
                         self.next();
                       }));
  // The wait doubles up to a limit: starting at 60 with a limit of 300, it would run 60, 120, 240,
  // 300, 300. A success or resume takes it back to the first value.
  nextRetryDelay_ = std::min(nextRetryDelay_ * 2, kLongestRetryDelay);
  if (toldAboutFailure_) return;
  toldAboutFailure_ = true;
  Notify::post("Videos are waiting", error.message + " Quillet tries them again later.");
}

// Only lifts the wait and does not start work; retry calls next itself, and apply leaves that to
// the scan it schedules.
void VideoWatcher::resume() {
  retryLater_.cancel();
  paused_ = false;
  nextRetryDelay_ = kFirstRetryDelay;
}

// Marks the videos already in a folder as done, so that only later arrivals are transcribed. It
// has to run before a scan sees the folder, because files already queued stay queued.
void VideoWatcher::baseline(const std::string& folder) {
  DCHECK_ON_MAIN_THREAD();
  const auto done = processed();
  for (const auto& file : platform::Folders::shared().list(folder)) {
    if (Transcriber::isVideoPath(file) && !done.contains(file)) markProcessed(file);
  }
}

// Clearing both flags lets the notices appear again if the same obstacle is still there.
void VideoWatcher::retry() {
  DCHECK_ON_MAIN_THREAD();
  toldAboutModel_ = false;
  toldAboutFailure_ = false;
  resume();
  next();
}
