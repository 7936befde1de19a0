/*
 * Runs file downloads and in-memory HTTP requests on one worker thread around a curl multi handle.
 * Callers only register a Transfer in created_ and queue a Command under the mutex; the worker
 * then starts it, moves it to running_ and handles it from there. curl feeds onHeader and onBody
 * while it runs, and a finished or cancelled transfer is taken out of its map and destroyed before
 * its completion is called. A download stays idle until resume names its id, whereas send resumes
 * its request itself.
 */
#include "platform/linux/http_client_curl.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/http_response.h"

namespace linux_platform {
namespace {

using platform::DownloadEvents;
using platform::DownloadRequest;
using platform::DownloadResult;
using TaskId = platform::HttpClient::TaskId;

// Big receive buffers mean fewer write calls and progress events per
// megabyte; loopback and fast links are limited by them otherwise.
constexpr long kReceiveBuffer = 512L * 1024;

// The result is a view into the caller's characters, so it must not outlive them. The casts matter
// because std::isspace is undefined for a negative char.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The messages end up inside a sentence shown to the user, so they are
// sentences themselves, in the words people know from other apps.
std::string sentence(const std::string& text) {
  std::string_view t = trim(text);
  std::string out(t);
  // Text of nothing but whitespace ends here, which keeps out[0] and back() below valid. Otherwise
  // " connection reset\n" becomes "Connection reset."
  if (out.empty()) return "The transfer failed.";
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  if (out.back() != '.' && out.back() != '!' && out.back() != '?') out += '.';
  return out;
}

std::string describe(CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "The request timed out.";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "A server with the specified hostname could not be found.";
    case CURLE_COULDNT_CONNECT:
      return "Could not connect to the server.";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "The network connection was lost.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return "A secure connection to the server could not be made.";
    case CURLE_TOO_MANY_REDIRECTS:
      return "The server redirected too many times.";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "The download address is not valid.";
    default:
      // curl's own detail is more specific than the generic text for the code, but the buffer can
      // be empty, hence the fallback.
      return sentence(detail && *detail ? detail : curl_easy_strerror(code));
  }
}

// State of one exchange of either kind; `call` being set marks the in-memory kind. curl holds raw
// pointers to this object and to errorBuffer, so it must stay at one address: ownership moves by
// passing the unique_ptr, never the object.
struct Transfer {
  TaskId id = 0;
  DownloadRequest request;
  DownloadEvents events;
  // A request answered in memory rather than a download into a file.
  std::optional<platform::HttpRequest> call;
  std::function<void(const platform::HttpResponse&)> answered;
  std::string received;
  bool tooLong = false;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  int fd = -1;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Fields of the answer being received; a redirect starts them over.
  platform::ResponseHeaders answer;

  bool bodyStarted = false;
  bool discardBody = false;  // an error status: its body is not the file
  int status = 0;
  // Position in the whole file, including the part kept from an earlier download.
  std::int64_t written = 0;
  // Size of the whole file, or -1 while unknown.
  std::int64_t expected = -1;
  bool stoppedAtLimit = false;
  std::optional<std::string> failure;  // our own reason to stop (file or range trouble)

  // The easy handle goes first because it still refers to the header list. The request body and
  // errorBuffer are members, so they outlive this body as well.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
    if (fd >= 0) ::close(fd);
  }
};

// write may take only part of the data or be interrupted by a signal, so this loops until nothing
// is left. On false, errno still holds the reason for fileError.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads errno, so call it straight after the failing call, before another one can overwrite it.
std::string fileError(const char* what) { return std::string(what) + ": " + std::strerror(errno) + "."; }

// Runs once, when the first byte of the final answer's body arrives: decides
// whether the body continues the file, replaces it, or is not wanted at all.
bool beginBody(Transfer& t) {
  // Set even when the body is then refused: it tells finish that the status has already been
  // stored.
  t.bodyStarted = true;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.status = static_cast<int>(status);
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);

  if (t.status == 206) {
    auto range = platform::parseContentRange(t.answer.contentRange);
    if (!range || range->first != t.request.resumeFrom) {
      // Splicing another part of the file in would corrupt it silently.
      t.failure = "The server sent a different part of the file than was asked for.";
      if (::ftruncate(t.fd, 0) != 0) {
        // The caller drops the file anyway; the failure above is what counts.
      }
      return false;
    }
    t.written = range->first;
    // The total in Content-Range wins. Without it, the length covers only the remaining part:
    // resuming at 400 with 600 bytes to come gives 1000.
    t.expected = range->total ? *range->total : (length >= 0 ? range->first + length : -1);
    return true;
  }
  if (t.status == 200) {
    // ftruncate does not move the file offset, which start left at resumeFrom. Without the lseek
    // the new body would follow a gap of zero bytes.
    if (t.request.resumeFrom > 0) {
      // The server ignored the range (or If-Range found a changed file): start over.
      if (::ftruncate(t.fd, 0) != 0 || ::lseek(t.fd, 0, SEEK_SET) != 0) {
        t.failure = fileError("Could not write the file");
        return false;
      }
    }
    t.written = 0;
    t.expected = length >= 0 ? length : -1;
    return true;
  }
  // Any other status leaves the file as it is. The false makes onBody stop the transfer, and
  // finish then reports the status without treating that stop as an error.
  t.discardBody = true;
  return false;
}

// curl's write callback, called on the worker thread. Returning anything but the number of bytes
// offered makes curl end the transfer with CURLE_WRITE_ERROR; each early `return 0` relies on that
// and leaves its reason in the Transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  if (t.call) {
    // Checked before appending, so `received` never grows past the limit.
    if (t.received.size() + bytes > platform::kMaxResponseBody) {
      t.tooLong = true;
      return 0;
    }
    t.received.append(data, bytes);
    return bytes;
  }
  if (!t.bodyStarted && !beginBody(t)) return 0;
  if (t.discardBody) return 0;
  std::size_t keep = bytes;
  // With a limit of 1000 and 900 written, a block of 300 is cut to 100 and the transfer stops.
  // Landing exactly on 1000 does not stop it; the next block does, with nothing kept. The max
  // covers a resume that already starts beyond the limit, where the difference is negative.
  if (t.request.byteLimit > 0 && t.written + static_cast<std::int64_t>(bytes) > t.request.byteLimit) {
    keep = static_cast<std::size_t>(std::max<std::int64_t>(0, t.request.byteLimit - t.written));
    t.stoppedAtLimit = true;
  }
  if (!writeAll(t.fd, data, keep)) {
    t.failure = fileError("Could not write the file");
    return 0;
  }
  t.written += static_cast<std::int64_t>(keep);
  // Runs on the worker thread, so a slow handler holds up the other transfers too.
  if (t.events.onProgress) t.events.onProgress(t.written, t.expected);
  return t.stoppedAtLimit ? 0 : bytes;
}

// Installed for downloads only. curl hands over one complete header line at a time, and returning
// less than its size would abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->answer.read(std::string_view(data, size * count));
  return size * count;
}

// Everything the worker thread uses. It is shared between the client and the
// thread, so a client released from inside one of its own events (its last
// owner let go on the worker thread) does not pull the state away under it.
class Core {
 public:
  Core() {
    // curl_global_init is for the whole process, while a Core exists for each client.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
  }

  // Each easy handle must leave the multi handle before it is cleaned up, and the multi handle
  // goes last.
  ~Core() {
    // Transfers still running when the client goes are dropped unreported.
    for (auto& [id, t] : running_) curl_multi_remove_handle(multi_, t->easy);
    running_.clear();
    curl_multi_cleanup(multi_);
  }

  // The worker leaves at its next check of stopping_; commands still queued by then are not
  // applied and their completions are not called.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
  }

  // Nothing is opened or sent yet, so the caller can store the id before the first event arrives.
  TaskId makeDownload(DownloadRequest request, DownloadEvents events) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->events = std::move(events);
    return add(std::move(t));
  }

  void send(platform::HttpRequest request, std::function<void(const platform::HttpResponse&)> completion) {
    auto t = std::make_unique<Transfer>();
    t->call = std::move(request);
    t->answered = std::move(completion);
    resume(add(std::move(t)));
  }

  // Resuming an id that is already running, finished or unknown has no effect, since apply finds
  // nothing in created_.
  void resume(TaskId task) { post(Command{task, false}); }
  void cancel(TaskId task) { post(Command{task, true}); }

  void run() {
    for (;;) {
      std::deque<Command> commands;
      {
        std::unique_lock lock(mutex_);
        // With no transfers the worker sleeps here; otherwise it must keep driving curl and waits
        // in curl_multi_poll below.
        if (running_.empty()) idle_.wait(lock, [&] { return stopping_ || !commands_.empty(); });
        if (stopping_) return;
        commands.swap(commands_);
      }
      // Applied without the lock: apply takes mutex_ itself and may call a completion, which can
      // call back into the client.
      for (const auto& command : commands) apply(command);
      int active = 0;
      curl_multi_perform(multi_, &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* priv = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &priv);
        // Copied out now, because finish removes the handle and the message does not survive that.
        CURLcode code = message->data.result;
        if (priv) finish(reinterpret_cast<Transfer*>(priv)->id, code);
      }
      // Waits for at most a second for network activity; wake ends the wait early.
      if (!running_.empty()) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

 private:
  struct Command {
    TaskId task;
    bool cancel;
  };

  TaskId add(std::unique_ptr<Transfer> t) {
    std::lock_guard lock(mutex_);
    // Ids start at 1, so 0 is never handed out.
    t->id = ++nextId_;
    TaskId id = t->id;
    created_.emplace(id, std::move(t));
    return id;
  }

  void post(Command command) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(command);
    }
    wake();
  }

  // The caller cannot know which of the two waits the worker is in, so it ends both. A curl wakeup
  // sent before the poll begins makes that poll return at once, so no command is missed.
  void wake() {
    idle_.notify_one();
    curl_multi_wakeup(multi_);
  }

  // Handles one command on the worker. The transfer is moved out under the lock, but started or
  // completed after it is released. A resume followed by a cancel in the same batch starts the
  // transfer and then reports it once, as cancelled.
  void apply(const Command& command) {
    std::unique_ptr<Transfer> waiting;
    {
      std::lock_guard lock(mutex_);
      if (auto it = created_.find(command.task); it != created_.end()) {
        waiting = std::move(it->second);
        created_.erase(it);
      }
    }
    if (command.cancel) {
      if (waiting) {
        complete(std::move(waiting), cancelled());
      } else if (auto it = running_.find(command.task); it != running_.end()) {
        auto t = std::move(it->second);
        running_.erase(it);
        curl_multi_remove_handle(multi_, t->easy);
        complete(std::move(t), cancelled());
      }
      return;
    }
    if (waiting) start(std::move(waiting));
  }

  static DownloadResult cancelled() {
    DownloadResult result;
    result.cancelled = true;
    return result;
  }

  // A request answered in memory: no redirects (its headers may carry a
  // key), its body sent as given, one time-out for the whole exchange.
  void startCall(std::unique_ptr<Transfer> t) {
    const auto& r = *t->call;
    t->easy = curl_easy_init();
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quillet");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // curl reads 0 as no limit, so the smallest value is 1 ms: 30 gives 30000, 0 gives 1.
    const long timeout = std::max(1L, static_cast<long>(r.timeout * 1000));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    if (r.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // The explicit size lets the body contain zero bytes; curl would otherwise measure it with
      // strlen.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());  // lives as long as the transfer
    } else if (r.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    for (const auto& [name, value] : r.headers)
      t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip before a large body.
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_multi_add_handle(multi_, e);
    TaskId id = t->id;
    running_.emplace(id, std::move(t));
  }

  void finishCall(std::unique_ptr<Transfer> t, CURLcode code) {
    platform::HttpResponse response;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    // Tested first, because stopping in onBody also gives a curl error, whose text would hide the
    // real reason.
    if (t->tooLong) {
      response.error = "The server's answer was too long.";
    } else if (code != CURLE_OK) {
      response.error = describe(code, t->errorBuffer);
    }
    response.body = std::move(t->received);
    auto answered = std::move(t->answered);
    // The handle is released before the callback runs; everything needed from the Transfer has
    // been moved or copied out above.
    t.reset();
    if (answered) answered(response);
  }

  void start(std::unique_ptr<Transfer> t) {
    if (t->call) {
      startCall(std::move(t));
      return;
    }
    const auto& r = t->request;
    // A resumed file keeps its bytes. It is then cut to resumeFrom and written from there: 500
    // bytes on disk with resumeFrom 400 drops the last 100.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (r.resumeFrom > 0 ? 0 : O_TRUNC);
    t->fd = ::open(r.file.c_str(), flags, 0644);
    if (t->fd < 0 || (r.resumeFrom > 0 && (::ftruncate(t->fd, r.resumeFrom) != 0 ||
                                           ::lseek(t->fd, r.resumeFrom, SEEK_SET) != r.resumeFrom))) {
      DownloadResult result;
      result.error = fileError("Could not write the file");
      complete(std::move(t), result);
      return;
    }
    t->easy = curl_easy_init();
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // A redirect must not lead to file:// or other schemes.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quillet");
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    // "No data for a while" is a speed below one byte per second for that long.
    long stall = std::max(1L, static_cast<long>(r.stallTimeout));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.stallTimeout * 1000));
    // curl takes 0 as no limit on the whole transfer.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.totalTimeout * 1000));
    if (r.resumeFrom > 0) {
      // For resumeFrom 400 this is "400-", from byte 400 to the end.
      std::string range = std::to_string(r.resumeFrom) + "-";
      curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());  // copied by curl
      if (!r.validator.empty()) {
        t->headers = curl_slist_append(t->headers, ("If-Range: " + r.validator).c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
      }
    }
    curl_multi_add_handle(multi_, e);
    TaskId id = t->id;
    running_.emplace(id, std::move(t));
  }

  void finish(TaskId id, CURLcode code) {
    auto it = running_.find(id);
    if (it == running_.end()) return;
    auto t = std::move(it->second);
    running_.erase(it);
    // Must come before the Transfer is destroyed, which cleans up the easy handle.
    curl_multi_remove_handle(multi_, t->easy);
    if (t->call) {
      finishCall(std::move(t), code);
      return;
    }

    DownloadResult result;
    if (t->bodyStarted) {
      result.status = t->status;
    } else {
      // No body was accepted for examination, so curl is asked directly; the status is 0 if no
      // answer came at all.
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      result.status = static_cast<int>(status);
    }
    result.stoppedAtLimit = t->stoppedAtLimit;
    result.validator = t->answer.validator();
    // Our own reason comes first, since curl only knows that the callback refused data. A write
    // error after a deliberate stop, at the limit or on an unwanted body, is not a failure.
    if (t->failure) {
      result.error = t->failure;
    } else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && (t->discardBody || t->stoppedAtLimit))) {
      result.error = describe(code, t->errorBuffer);
    }
    // Closed here rather than in complete because close can report a delayed write error. An
    // earlier error is kept, and fd becomes -1 so that nothing closes it again.
    if (::close(t->fd) != 0 && !result.error && !t->discardBody) result.error = fileError("Could not write the file");
    t->fd = -1;
    complete(std::move(t), result);
  }

  // Closes the file and frees the handle before the callback, which may therefore open, move or
  // delete the file, or release the client.
  static void complete(std::unique_ptr<Transfer> t, const DownloadResult& result) {
    if (t->fd >= 0) {
      ::close(t->fd);
      t->fd = -1;
    }
    auto onComplete = std::move(t->events.onComplete);
    t.reset();
    if (onComplete) onComplete(result);
  }

  CURLM* multi_ = nullptr;
  // Guards the fields from commands_ to nextId_, which callers and the worker share.
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Command> commands_;
  std::map<TaskId, std::unique_ptr<Transfer>> created_;
  bool stopping_ = false;
  TaskId nextId_ = 0;
  // Worker thread only.
  std::map<TaskId, std::unique_ptr<Transfer>> running_;
};

class CurlHttpClient final : public platform::HttpClient {
 public:
  CurlHttpClient() : core_(std::make_shared<Core>()) {
    // The thread captures its own reference to the Core and not `this`, so it can outlast the
    // client.
    worker_ = std::thread([core = core_] { core->run(); });
  }
  ~CurlHttpClient() override {
    core_->stop();
    // A thread cannot join itself. In the other case, once join returns no further event can
    // arrive.
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();  // released from one of our own events: the thread ends when that returns
    } else {
      worker_.join();
    }
  }

  TaskId makeDownload(DownloadRequest request, DownloadEvents events) override {
    return core_->makeDownload(std::move(request), std::move(events));
  }
  void resume(TaskId task) override { core_->resume(task); }
  void cancel(TaskId task) override { core_->cancel(task); }
  void send(platform::HttpRequest request, std::function<void(const platform::HttpResponse&)> completion) override {
    core_->send(std::move(request), std::move(completion));
  }

 private:
  std::shared_ptr<Core> core_;
  std::thread worker_;
};

}  // namespace

std::shared_ptr<platform::HttpClient> makeCurlHttpClient() { return std::make_shared<CurlHttpClient>(); }

}  // namespace linux_platform
