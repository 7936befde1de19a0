#pragma once
// Downloads of Whisper model files: several at once, each known by its model
// key; progress in steps of at least one percentage point; a finished file is
// checked by HTTP status, exact size, header and published SHA-1 before it is
// moved into the models folder (a file that fails is deleted, never loaded). A download that breaks off keeps its
// partial file ("<file>.part" beside the models) so the next start continues it with a Range request; everything else
// that ends a download removes the partial file.
//
// Reports go to `onProgress` on the HTTP client's event thread (the receiver
// moves to the main thread itself), except the report of start() for a model
// that is already present, which is made on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "whisper/whisper_models.h"

namespace QLWhisper {

// Preference holding the address the model files are fetched from (the
// model's file name is appended), and its default: whisper.cpp's public model folder.
inline constexpr const char* kModelBaseKey = "whisperModelBaseURL";
inline constexpr const char* kDefaultModelBase = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

class Downloader : public std::enable_shared_from_this<Downloader> {
 public:
  // (key, fraction, error, done): progress is (0…0.999, none, false); saved or
  // already present (1, none, true); cancelled (0, none, true); failed (0, message, true).
  using ProgressCallback =
      std::function<void(const std::string& key, double fraction, const std::optional<std::string>& error, bool done)>;

  // What is wrong with a finished file, or none (problemWithModelFile).
  using FileCheck = std::function<std::optional<std::string>(const Model&, const std::filesystem::path&)>;

  // Must be owned by a std::shared_ptr (the HTTP events hold it weakly).
  // `client`: none means platform::HttpClient::shared(). `catalogue`: the
  // models it can fetch; empty means QLWhisper::models() (tests pass small ones).
  // `check`: none means problemWithModelFile (tests of the transfer alone pass their own).
  explicit Downloader(std::shared_ptr<platform::HttpClient> client = nullptr, std::vector<Model> catalogue = {},
                      FileCheck check = nullptr);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Begins, continues or skips the download of `key`: "Unknown model" for a
  // key that is not in the catalogue, otherwise none. A key that is already
  // downloading is left alone. Main thread.
  std::optional<std::string> start(const std::string& key);
  // Stops the running download of `key` (reported as done with 0 and no
  // error) and forgets its partial file. Any thread.
  void cancel(const std::string& key);
  // Drops what a broken-off download left for resuming, so the next start
  // begins anew. Any thread.
  void forgetResume(const std::string& key);
  // The latest fraction while `key` downloads, none otherwise. Any thread.
  std::optional<double> progress(const std::string& key) const;

  // Set once, before the first start.
  ProgressCallback onProgress;

  // The address of `model`'s file: the base address preference (an http or
  // https address; anything else reads as the default) + the file name.
  static std::string address(const Model& model);
  // Where a download of `model` is written until it has been verified.
  static std::filesystem::path partialPath(const Model& model);

  // The app's downloader, made on first use.
  static Downloader& shared();
  static void setShared(std::shared_ptr<Downloader> downloader);

 private:
  using TaskId = platform::HttpClient::TaskId;
  struct Task {
    std::string key;
    std::string url;
  };
  // What a broken-off download leaves: the partial file holds `bytes` bytes
  // of the file at `url`, as it was when `validator` described it.
  struct ResumePoint {
    std::string url;
    std::int64_t bytes = 0;
    std::string validator;
  };

  platform::HttpClient& client() const;
  const Model* lookup(const std::string& key) const;
  void didWriteData(TaskId task, std::int64_t written, std::int64_t expected);
  void didComplete(TaskId task, const platform::DownloadResult& result);
  // Forgets the task and its progress; answers its key.
  std::optional<std::string> end(TaskId task);
  void forgetResumeLocked(const std::string& key);
  void report(const std::string& key, double fraction, const std::optional<std::string>& error, bool done) const;

  std::shared_ptr<platform::HttpClient> client_;
  std::vector<Model> catalogue_;
  FileCheck check_;

  // Guards the four tables. Held only for table work and the removal of a
  // partial file, never while onProgress runs or the HTTP client is called.
  mutable std::mutex lock_;
  std::map<TaskId, Task> tasks_;
  std::map<std::string, double> progressByKey_;  // an entry exactly while the key downloads
  std::map<std::string, double> reportedByKey_;
  std::map<std::string, ResumePoint> resumeData_;
};

}  // namespace QLWhisper
