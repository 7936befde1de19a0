#pragma once
// HTTP transfers: the app's own downloads (Whisper models) and small
// requests to web services (the cloud speech and chat services). A download
// writes the body of one GET into a file, can continue a file that an earlier
// attempt left behind (a Range request), and reports how far it got. Several
// downloads run at the same time, each known by its task identifier.
//
// Calls may come from any thread and never wait for the network. Events of
// all tasks arrive on one thread of the client's own, one at a time and in
// order; a task reports onComplete exactly once, after the transfer has
// stopped and the file has been closed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct DownloadRequest {
  std::string url;
  // Where the body goes. Written from its start unless `resumeFrom` is used.
  std::filesystem::path file;
  // When positive: `file` already holds this many bytes of the resource and
  // the client asks only for the rest. A server that answers with the whole
  // resource instead starts the file over; one that answers with another
  // range ends the task with an error and an empty file.
  std::int64_t resumeFrom = 0;
  // An ETag or Last-Modified value from the earlier attempt (If-Range), so a
  // resource that changed in between is fetched whole rather than spliced.
  std::string validator;
  // The task stops once the file holds this many bytes (as finished, not as
  // failed): a server sending more than expected cannot fill the disk. 0: no limit.
  std::int64_t byteLimit = 0;
  // No data for this long ends the task with an error.
  double stallTimeout = 60;
  // The whole task may take at most this long.
  double totalTimeout = 3600;
};

struct DownloadResult {
  // The task was cancelled through cancel(); nothing else below matters.
  bool cancelled = false;
  // Why the transfer broke off (connection lost, time-out, a file that
  // cannot be written), as a sentence; none when the server's answer was
  // received to its end (whatever its status).
  std::optional<std::string> error;
  // HTTP status of the final answer (after redirects); 0 when none came.
  int status = 0;
  // ETag (strong) or Last-Modified of the answer, "" when it had neither.
  std::string validator;
  // The task stopped at the request's byteLimit.
  bool stoppedAtLimit = false;
};

struct DownloadEvents {
  // `written`: bytes of the resource now in the file (a resumed task counts
  // the bytes that were already there); `expected`: the resource's full size
  // when the server told it, else -1. Called as data arrives.
  std::function<void(std::int64_t written, std::int64_t expected)> onProgress;
  std::function<void(const DownloadResult& result)> onComplete;
};

// One request whose answer is kept in memory. Redirects are not followed:
// the headers may carry a key that must reach no other host.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The whole exchange, connecting included, may take at most this long.
  double timeout = 60;
};

struct HttpResponse {
  // Why no answer came (no connection, time-out, a broken transfer), as a
  // sentence; none when the server answered, whatever its status.
  std::optional<std::string> error;
  int status = 0;
  // At most kMaxResponseBody bytes; a longer answer is an error.
  std::string body;
};

inline constexpr std::size_t kMaxResponseBody = 16 * 1024 * 1024;

class HttpClient {
 public:
  using TaskId = std::uint64_t;

  virtual ~HttpClient() = default;
  // Creates a task that waits for resume(); identifiers are never reused.
  virtual TaskId makeDownload(DownloadRequest request, DownloadEvents events) = 0;
  virtual void resume(TaskId task) = 0;
  // Stops the task; it completes with `cancelled` unless it had already
  // finished. Unknown or finished tasks are ignored.
  virtual void cancel(TaskId task) = 0;

  // Sends `request`; `completion` runs exactly once, on the client's thread.
  virtual void send(HttpRequest request, std::function<void(const HttpResponse&)> completion) = 0;

  // The client in use; one whose every task fails until the app installs the real one.
  static HttpClient& shared();
  static void setShared(std::shared_ptr<HttpClient> client);
};

}  // namespace platform
