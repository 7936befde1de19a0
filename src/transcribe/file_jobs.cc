/*
 * Runs chosen or dropped media files through decoding and transcription, keeping a short list of
 * jobs for display. transcribe adds a job on the main thread and sends run to a pool thread; run
 * decodes, passes the samples to Transcriber, and the outcome goes back to the main thread as
 * finish, which delivers the text. The list belongs to the main thread, so other threads change it
 * through update, which finds the job by id because positions shift and old jobs drop out.
 */
#include "transcribe/file_jobs.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/dispatch.h"
#include "base/main_thread.h"
#include "base/text.h"
#include "platform/notify.h"
#include "platform/open_panel.h"
#include "platform/pasteboard.h"
#include "transcribe/transcriber.h"

namespace {

// Set once decoding is over. It lies below kEtaMinProgress, so no time left is shown from it
// alone.
constexpr double kTranscribingProgress = 0.05;
constexpr double kEtaMinProgress = 0.08;

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

long long elapsedSeconds(const FileJobs::Job& job) {
  return static_cast<long long>(std::trunc(base::Clock::shared().now() - job.started));
}

}  // namespace

FileJobs& FileJobs::shared() {
  // Never destroyed: a job still running on a pool thread at exit may reach it.
  static auto* jobs = new FileJobs;
  return *jobs;
}

void FileJobs::pickFile() {
  DCHECK_ON_MAIN_THREAD();
  // The menu and the tray can both ask while the chooser is up: one is enough.
  if (choosing_) {
    platform::OpenPanel::shared().bringToFront();
    return;
  }
  // mp4, webm and mov are in both lists; the set names them once, leaving 21 extensions.
  std::set<std::string> types(Transcriber::audioTypes.begin(), Transcriber::audioTypes.end());
  types.insert(Transcriber::videoTypes.begin(), Transcriber::videoTypes.end());
  platform::OpenPanelOptions options;
  options.message = "Select audio file to transcribe";
  options.allowedExtensions.assign(types.begin(), types.end());
  auto window = notes.lock();
  choosing_ = true;
  platform::OpenPanel::shared().begin(options, window ? &window->window() : nullptr,
                                      [this](std::vector<std::string> paths) {
                                        // Cleared even when the chooser returns no path, or
                                        // pickFile would never open it again.
                                        choosing_ = false;
                                        if (!paths.empty()) transcribe(paths.front());
                                      });
}

void FileJobs::transcribe(const std::string& path) {
  DCHECK_ON_MAIN_THREAD();
  Job job;
  job.id = crypto::makeUUID();
  job.name = fileName(path);
  job.started = base::Clock::shared().now();
  jobs_.insert(jobs_.begin(), job);
  // The oldest job leaves even if it is unfinished; its later updates find no match.
  if (jobs_.size() > kMaxJobs) jobs_.pop_back();
  if (onChange) onChange();
  dispatch::global(dispatch::Qos::UserInitiated).async([id = job.id, path] { FileJobs::shared().run(id, path); });
}

// Seven dropped media files start seven jobs, though the list then shows just the last five.
bool FileJobs::transcribeDropped(const std::vector<std::string>& paths) {
  bool started = false;
  for (const auto& path : paths) {
    if (!Transcriber::isMediaPath(path)) continue;
    transcribe(path);
    started = true;
  }
  return started;
}

void FileJobs::run(const std::string& id, const std::string& path) {
  auto samples = Transcriber::readAudio(path);
  if (!samples) {
    update(id, [message = samples.error().message](Job& job) {
      job.done = true;
      job.error = message;
    });
    return;
  }
  update(id, [](Job& job) {
    job.status = "Transcribing";
    job.progress = std::max(job.progress, kTranscribingProgress);
  });
  // The engine setting is read here, after decoding, so a change made meanwhile applies. std::max
  // keeps a late or smaller report from moving the progress back.
  Transcriber::transcribe(
      std::move(samples).value(), std::nullopt,
      [this, id](double p) { update(id, [p](Job& job) { job.progress = std::max(job.progress, p); }); },
      [this, id, path](Result<std::string> outcome) {
        dispatch::main().async([this, id, path, outcome = std::move(outcome)] { finish(id, path, outcome); });
      });
}

// Runs for a job no longer listed as well: the updates then do nothing, but the note, clipboard
// and notification still follow.
void FileJobs::finish(const std::string& id, const std::string& path, Result<std::string> outcome) {
  if (!outcome) {
    update(id, [message = outcome.error().message](Job& job) {
      job.done = true;
      job.error = message;
    });
    return;
  }
  // A text of nothing but blanks counts as a failure, so the clipboard keeps what it had.
  std::string heard = text::trimmed(outcome.value());
  if (heard.empty()) {
    update(id, [](Job& job) {
      job.done = true;
      job.error = "No speech found";
    });
    return;
  }
  if (auto window = notes.lock()) window->addNote("Upload", heard);
  // Only onto the clipboard, as a dictation's "copy only" does: nothing is pasted anywhere.
  auto& pasteboard = platform::Pasteboard::shared();
  pasteboard.clearContents();
  pasteboard.setString(heard, platform::TextLifetime::kept);
  update(id, [](Job& job) {
    job.done = true;
    job.progress = 1.0;
    job.status = "Done, copied";
  });
  Notify::post("Transcribed " + fileName(path), "The text is a new note and on the clipboard.");
}

void FileJobs::update(const std::string& id, std::function<void(Job&)> change) {
  auto apply = [this, id, change = std::move(change)] {
    auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id == id; });
    if (job == jobs_.end()) return;
    change(*job);
    if (onChange) onChange();
  };
  // On the main thread the change is in place when update returns; elsewhere it is posted, and the
  // caller must not count on it yet.
  if (base::onMainThread()) {
    apply();
  } else {
    dispatch::main().async(std::move(apply));
  }
}

std::string FileJobs::remainingText(long long elapsedSeconds, double progress) {
  if (!(progress > kEtaMinProgress)) return {};
  // The total time is taken as elapsed / progress. After 30 s at 0.25 that is 120 s, of which 0.75
  // or 90 s remain, shown as "~1m left" because minutes are cut, not rounded.
  auto remaining = static_cast<long long>((1.0 - progress) * (static_cast<double>(elapsedSeconds) / progress));
  if (remaining < 60) return "~" + std::to_string(remaining) + "s left";
  return "~" + std::to_string(remaining / 60) + "m left";
}

Json FileJobs::snapshot() const {
  DCHECK_ON_MAIN_THREAD();
  Json list = Json::array();
  for (const auto& job : jobs_) {
    long long elapsed = elapsedSeconds(job);
    list.push_back({{"id", job.id},
                    {"name", job.name},
                    {"status", job.status},
                    {"progress", job.progress},
                    {"elapsed", elapsed},
                    {"eta", job.done ? std::string() : remainingText(elapsed, job.progress)},
                    {"done", job.done},
                    {"error", job.error.value_or("")}});
  }
  return list;
}

void FileJobs::resetForTesting() {
  jobs_.clear();
  choosing_ = false;
  notes.reset();
  onChange = nullptr;
}
