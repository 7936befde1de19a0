#pragma once
// An HTTP client driven by the test: it records the downloads and requests
// asked of it, and the test plays the transfer (bytes arriving, the answer, a
// broken connection) by calling the events itself, as the client's thread would.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http_client.h"

class FakeHttpClient final : public platform::HttpClient {
 public:
  struct Task {
    platform::DownloadRequest request;
    platform::DownloadEvents events;
    bool resumed = false;
    bool cancelRequested = false;
    bool finished = false;
  };

  TaskId makeDownload(platform::DownloadRequest request, platform::DownloadEvents events) override {
    tasks[++next_] = Task{std::move(request), std::move(events)};
    return next_;
  }
  void resume(TaskId id) override { tasks.at(id).resumed = true; }
  void cancel(TaskId id) override {
    auto it = tasks.find(id);
    if (it != tasks.end() && !it->second.finished) it->second.cancelRequested = true;
  }

  struct Call {
    platform::HttpRequest request;
    std::function<void(const platform::HttpResponse&)> completion;
    bool answered = false;
  };
  void send(platform::HttpRequest request, std::function<void(const platform::HttpResponse&)> completion) override {
    calls.push_back(Call{std::move(request), std::move(completion)});
  }
  // Answers the oldest request still waiting.
  void answer(int status, const std::string& body, std::optional<std::string> error = std::nullopt) {
    for (auto& call : calls) {
      if (call.answered) continue;
      call.answered = true;
      platform::HttpResponse response{std::move(error), status, body};
      call.completion(response);
      return;
    }
    throw std::logic_error("no request is waiting for an answer");
  }
  std::size_t waiting() const {
    std::size_t n = 0;
    for (const auto& call : calls) n += call.answered ? 0 : 1;
    return n;
  }

  TaskId last() const { return next_; }
  std::vector<TaskId> started() const {
    std::vector<TaskId> ids;
    for (const auto& [id, t] : tasks) {
      if (t.resumed) ids.push_back(id);
    }
    return ids;
  }

  // The file now holds `total` bytes of the resource; reported like a client would.
  void receive(TaskId id, std::int64_t total, std::int64_t expected = -1) {
    auto& t = tasks.at(id);
    { std::ofstream(t.request.file, std::ios::binary | std::ios::app); }
    std::filesystem::resize_file(t.request.file, static_cast<std::uintmax_t>(total));
    if (t.events.onProgress) t.events.onProgress(total, expected);
  }
  void finish(TaskId id, int status, std::string validator = {}) {
    platform::DownloadResult result;
    result.status = status;
    result.validator = std::move(validator);
    complete(id, result);
  }
  void breakOff(TaskId id, int status = 200, std::string validator = {}) {
    platform::DownloadResult result;
    result.status = status;
    result.error = "The network connection was lost.";
    result.validator = std::move(validator);
    complete(id, result);
  }
  // Completes every task whose cancel was asked for, as the client's thread would later.
  void deliverCancels() {
    for (auto& [id, t] : tasks) {
      if (t.cancelRequested && !t.finished) {
        platform::DownloadResult result;
        result.cancelled = true;
        complete(id, result);
      }
    }
  }

  std::map<TaskId, Task> tasks;
  std::vector<Call> calls;

 private:
  void complete(TaskId id, const platform::DownloadResult& result) {
    auto& t = tasks.at(id);
    t.finished = true;
    if (t.events.onComplete) t.events.onComplete(result);
  }
  TaskId next_ = 0;
};
