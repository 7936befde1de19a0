/*
 * Answers transfers without touching the network, yet asynchronously, with callbacks run from a
 * background queue. makeDownload parks a download's events under a new id, and resume or cancel
 * takes them out and reports the outcome through complete. send bypasses that table and queues its
 * error response directly.
 */
#include "platform/http_client.h"

#include <map>
#include <mutex>

#include "base/dispatch.h"
#include "platform/shared_slot.h"

namespace platform {
namespace {

constexpr const char* kNoClient = "No network client is available in this build.";

// Until the app installs its client every download fails the way an
// unreachable network would, so callers need no special case.
class NoHttpClient final : public HttpClient {
 public:
  TaskId makeDownload(DownloadRequest, DownloadEvents events) override {
    std::lock_guard lock(mutex_);
    tasks_.emplace(++next_, std::move(events));
    return next_;
  }
  void resume(TaskId task) override { complete(task, false); }
  void cancel(TaskId task) override { complete(task, true); }
  void send(HttpRequest, std::function<void(const HttpResponse&)> completion) override {
    dispatch::global(dispatch::Qos::Utility).async([completion = std::move(completion)] {
      HttpResponse response;
      response.error = kNoClient;
      completion(response);
    });
  }

 private:
  void complete(TaskId task, bool cancelled) {
    DownloadEvents events;
    {
      std::lock_guard lock(mutex_);
      auto it = tasks_.find(task);
      // Whichever of resume and cancel comes first removes the entry; the other ends here, so
      // onComplete cannot run twice.
      if (it == tasks_.end()) return;
      events = std::move(it->second);
      tasks_.erase(it);
    }
    DownloadResult result;
    result.cancelled = cancelled;
    if (!cancelled) result.error = kNoClient;
    // The lock is released by now and the events belong to the queued block, so a callback may
    // call back into this client without deadlock.
    dispatch::global(dispatch::Qos::Utility).async([events = std::move(events), result] {
      if (events.onComplete) events.onComplete(result);
    });
  }

  std::mutex mutex_;
  std::map<TaskId, DownloadEvents> tasks_;
  TaskId next_ = 0;
};

SharedSlot<HttpClient, NoHttpClient> httpClient;

}  // namespace

HttpClient& HttpClient::shared() { return httpClient.get(); }
void HttpClient::setShared(std::shared_ptr<HttpClient> client) { httpClient.set(std::move(client)); }

}  // namespace platform
