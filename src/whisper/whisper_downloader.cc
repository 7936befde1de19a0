#include "whisper/whisper_downloader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>
#include <utility>

#include "base/preferences.h"

namespace fs = std::filesystem;

namespace QLWhisper {
namespace {

constexpr double kStallTimeout = 60;    // no data for a minute ends a download
constexpr double kTotalTimeout = 3600;  // and no download may take more than an hour
constexpr double kReportStep = 0.01;
constexpr double kMostBeforeSaved = 0.999;  // 1.0 means verified and saved

std::mutex sharedMutex;
std::shared_ptr<Downloader> sharedDownloader;

bool startsWithIgnoringCase(const std::string& s, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

std::string sizeOf(const fs::path& file, std::int64_t& bytes) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  bytes = ec ? 0 : static_cast<std::int64_t>(size);
  return ec ? ec.message() : std::string();
}

void removeQuietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// "Is a directory" → "Is a directory.": the text ends a sentence shown to the user.
std::string asSentence(std::string text) {
  if (text.empty()) return "Unknown error.";
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

Downloader::Downloader(std::shared_ptr<platform::HttpClient> client, std::vector<Model> catalogue, FileCheck check)
    : client_(std::move(client)),
      catalogue_(std::move(catalogue)),
      check_(check ? std::move(check) : FileCheck(&problemWithModelFile)) {}

Downloader::~Downloader() {
  std::vector<TaskId> running;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, task] : tasks_) running.push_back(id);
  }
  for (TaskId id : running) client().cancel(id);
}

platform::HttpClient& Downloader::client() const { return client_ ? *client_ : platform::HttpClient::shared(); }

const Model* Downloader::lookup(const std::string& key) const {
  if (catalogue_.empty()) return model(key);
  for (const auto& m : catalogue_) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

std::string Downloader::address(const Model& model) {
  std::string base = Preferences::shared().string(kModelBaseKey).value_or("");
  bool usable = (startsWithIgnoringCase(base, "https://") && base.size() > 8) ||
                (startsWithIgnoringCase(base, "http://") && base.size() > 7);
  if (!usable) base = kDefaultModelBase;
  // A base typed without its final slash still names the folder.
  if (base.back() != '/') base += '/';
  return base + model.file;
}

fs::path Downloader::partialPath(const Model& model) { return dir() / (model.file + ".part"); }

std::optional<std::string> Downloader::start(const std::string& key) {
  const Model* found = lookup(key);
  if (!found) return "Unknown model";
  const Model chosen = *found;
  if (isDownloaded(chosen)) {
    report(key, 1.0, std::nullopt, true);
    return std::nullopt;
  }

  std::optional<ResumePoint> resume;
  {
    // One lock hold for the check and the claim: two quick starts make one download.
    std::lock_guard lock(lock_);
    if (progressByKey_.count(key)) return std::nullopt;
    progressByKey_[key] = 0;
    if (auto it = resumeData_.find(key); it != resumeData_.end()) {
      resume = std::move(it->second);  // consumed by this attempt, whatever its outcome
      resumeData_.erase(it);
    }
  }

  platform::DownloadRequest request;
  request.url = address(chosen);
  request.file = partialPath(chosen);
  // One byte more than the model is enough to tell a wrong file and stops a
  // server that sends without end.
  request.byteLimit = chosen.bytes + 1;
  request.stallTimeout = kStallTimeout;
  request.totalTimeout = kTotalTimeout;
  std::int64_t partialBytes = 0;
  sizeOf(request.file, partialBytes);
  if (resume && resume->url == request.url && resume->bytes == partialBytes && partialBytes < chosen.bytes) {
    request.resumeFrom = resume->bytes;
    request.validator = resume->validator;
  }

  // The identifier exists only once the task does; the events read it after resume().
  auto id = std::make_shared<TaskId>(0);
  platform::DownloadEvents events;
  std::weak_ptr<Downloader> weak = weak_from_this();
  events.onProgress = [weak, id](std::int64_t written, std::int64_t expected) {
    if (auto self = weak.lock()) self->didWriteData(*id, written, expected);
  };
  events.onComplete = [weak, id](const platform::DownloadResult& result) {
    if (auto self = weak.lock()) self->didComplete(*id, result);
  };
  std::string url = request.url;
  *id = client().makeDownload(std::move(request), std::move(events));
  {
    std::lock_guard lock(lock_);
    tasks_[*id] = Task{key, std::move(url)};
  }
  client().resume(*id);
  return std::nullopt;
}

void Downloader::cancel(const std::string& key) {
  std::vector<TaskId> running;
  {
    std::lock_guard lock(lock_);
    forgetResumeLocked(key);
    // The tasks of this moment only: a download started after this call is not cancelled by it.
    for (const auto& [id, task] : tasks_) {
      if (task.key == key) running.push_back(id);
    }
  }
  for (TaskId id : running) client().cancel(id);
}

void Downloader::forgetResume(const std::string& key) {
  std::lock_guard lock(lock_);
  forgetResumeLocked(key);
}

void Downloader::forgetResumeLocked(const std::string& key) {
  resumeData_.erase(key);
  // A running download owns its partial file and removes it itself when it
  // ends; any other one (broken off, or left by a previous run) is stray.
  if (progressByKey_.count(key)) return;
  if (const Model* m = lookup(key)) removeQuietly(partialPath(*m));
}

std::optional<double> Downloader::progress(const std::string& key) const {
  std::lock_guard lock(lock_);
  auto it = progressByKey_.find(key);
  if (it == progressByKey_.end()) return std::nullopt;
  return it->second;
}

void Downloader::didWriteData(TaskId task, std::int64_t written, std::int64_t expected) {
  std::string key;
  std::optional<double> due;
  {
    std::lock_guard lock(lock_);
    auto it = tasks_.find(task);
    if (it == tasks_.end()) return;
    key = it->second.key;
    const Model* m = lookup(key);
    if (!m) return;
    // Servers that send no length still give a useful fraction.
    double total = expected >= 1 ? static_cast<double>(expected) : static_cast<double>(m->bytes);
    double fraction = std::min(static_cast<double>(written) / std::max(total, 1.0), kMostBeforeSaved);
    progressByKey_[key] = fraction;
    auto reported = reportedByKey_.find(key);
    // Either way: a server that ignores the range starts the bar over.
    if (reported == reportedByKey_.end() || std::abs(fraction - reported->second) >= kReportStep) {
      reportedByKey_[key] = fraction;
      due = fraction;
    }
  }
  if (due) report(key, *due, std::nullopt, false);
}

void Downloader::didComplete(TaskId task, const platform::DownloadResult& result) {
  std::string key;
  std::string url;
  {
    std::lock_guard lock(lock_);
    auto it = tasks_.find(task);
    if (it == tasks_.end()) return;
    key = it->second.key;
    url = it->second.url;
  }
  const Model* found = lookup(key);
  if (!found) {
    end(task);
    return;
  }
  const Model chosen = *found;
  const fs::path partial = partialPath(chosen);
  // File work happens before end(): until then the key counts as
  // downloading, so no new start can open the same partial file meanwhile.

  if (result.cancelled) {
    removeQuietly(partial);
    end(task);
    report(key, 0, std::nullopt, true);
    return;
  }

  std::int64_t size = 0;
  sizeOf(partial, size);

  if (result.error) {
    // Only the body of the file itself is worth continuing, not an error page.
    bool resumable = (result.status == 200 || result.status == 206) && size > 0 && size < chosen.bytes;
    if (!resumable) removeQuietly(partial);
    {
      std::lock_guard lock(lock_);
      if (resumable) resumeData_[key] = ResumePoint{url, size, result.validator};
    }
    end(task);
    report(key, 0, "Download interrupted: " + *result.error + " Click Download to continue.", true);
    return;
  }

  // A continued download ends with 206 (Partial Content) for the whole file.
  bool statusOk = result.status == 200 || result.status == 206;
  if (statusOk && size == chosen.bytes && !result.stoppedAtLimit) {
    // Hashing the whole file takes a moment; this is the client's event thread, not the main one.
    if (auto problem = check_(chosen, partial)) {
      removeQuietly(partial);
      end(task);
      report(key, 0, "The downloaded file " + *problem + " It was deleted; click Download to try again.", true);
      return;
    }
    std::error_code ec;
    fs::rename(partial, path(chosen), ec);  // replaces an older file in one step
    if (!ec) {
      end(task);
      report(key, 1.0, std::nullopt, true);
      return;
    }
    removeQuietly(partial);
    end(task);
    report(key, 0, "Could not save the model: " + asSentence(ec.message()), true);
    return;
  }
  removeQuietly(partial);
  end(task);
  report(key, 0, "The download was incomplete (HTTP " + std::to_string(result.status) + "). Try again.", true);
}

std::optional<std::string> Downloader::end(TaskId task) {
  std::lock_guard lock(lock_);
  auto it = tasks_.find(task);
  if (it == tasks_.end()) return std::nullopt;
  std::string key = std::move(it->second.key);
  tasks_.erase(it);
  progressByKey_.erase(key);
  reportedByKey_.erase(key);
  return key;
}

void Downloader::report(const std::string& key, double fraction, const std::optional<std::string>& error,
                        bool done) const {
  if (onProgress) onProgress(key, fraction, error, done);
}

Downloader& Downloader::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedDownloader) sharedDownloader = std::make_shared<Downloader>();
  return *sharedDownloader;
}

void Downloader::setShared(std::shared_ptr<Downloader> downloader) {
  std::shared_ptr<Downloader> old;
  std::lock_guard lock(sharedMutex);
  old = std::exchange(sharedDownloader, std::move(downloader));
}

}  // namespace QLWhisper
