/*
 * Sends requests to OBS over short-lived local sockets and uses them to record the screen during a
 * dictation. request moves to a background queue, where a Request opens its socket, feeds incoming
 * frames to obs_protocol::handle and sends or finishes as the returned step says. Recording is a
 * small state machine whose flags change on the main thread: a status query, then a start, then
 * startFinished. A stop can arrive before that chain ends, so wanted_ carries it over to
 * startFinished.
 */
#include "video/obs.h"

#include <mutex>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/dispatch.h"
#include "base/main_thread.h"
#include "platform/shared_slot.h"
#include "platform/websocket.h"
#include "triggers/desktop_settings.h"
#include "video/obs_protocol.h"

namespace {

std::string connectMessage(int port) {
  return "Could not connect to OBS on port " + std::to_string(port) + ". Is OBS open with its WebSocket server on?";
}

// One request on its own connection. The first outcome (response, refusal,
// broken connection, failed send, time-out) finishes it; later ones are dropped.
class Request : public std::enable_shared_from_this<Request> {
 public:
  Request(obs_protocol::Exchange exchange, int port, std::function<void(const Result<Json>&)> completion)
      : exchange_(std::move(exchange)), port_(port), completion_(std::move(completion)) {}

  // The socket's handlers hold the request strongly, since its creator lets go of it right after
  // this call. The timer holds it weakly and so does not prolong its life.
  void start(double timeout) {
    auto self = shared_from_this();
    platform::WebSocketEvents events;
    events.onMessage = [self](const std::string& message, bool) { self->received(message); };
    events.onClosed = [self](const std::string&) { self->finish(Result<Json>::failure(connectMessage(self->port_))); };
    auto socket = platform::WebSocketClient::shared().makeConnection("127.0.0.1", port_, std::move(events));
    {
      // Socket and timer are stored under one lock, so a time-out that fires at once waits in
      // finish until both are in place.
      std::lock_guard lock(mutex_);
      socket_ = socket;
      timer_ = dispatch::global().asyncAfter(timeout, [weak = weak_from_this()] {
        if (auto request = weak.lock()) request->finish(Result<Json>::failure(OBS::kTimeoutMessage));
      });
    }
    // Opened last and outside the lock: an event delivered during the call may reach finish, which
    // locks the same non-recursive mutex.
    socket->open();
  }

 private:
  void received(const std::string& message) {
    auto frame = obs_protocol::parseFrame(message);
    if (!frame) return;
    auto step = obs_protocol::handle(*frame, exchange_);
    if (step.send) send(*step.send);
    if (step.finish) finish(*step.finish);
  }

  void send(const Json& message) {
    std::string text;
    try {
      text = message.dump();
    } catch (const Json::exception&) {
      return;  // nothing sendable; the request ends by time-out
    }
    std::shared_ptr<platform::WebSocketConnection> socket;
    {
      std::lock_guard lock(mutex_);
      // finish moves socket_ away, so past this check the copied pointer is the one start stored.
      if (done_) return;
      socket = socket_;
    }
    socket->send(std::move(text), [self = shared_from_this()](std::optional<std::string> error) {
      if (error) self->finish(Result<Json>::failure("OBS: " + *error));
    });
  }

  // The flag is tested and set under the lock, so only one of several racing outcomes gets
  // through. After a response, for example, closing the socket may raise onClosed, whose own
  // finish returns at done_. Closing and completing happen after the lock is released, because
  // either may call back into this request.
  void finish(const Result<Json>& result) {
    std::shared_ptr<platform::WebSocketConnection> socket;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      socket = std::move(socket_);
      timer_.cancel();
    }
    if (socket) socket->close(1000);
    auto completion = std::move(completion_);
    if (completion) completion(result);
  }

  const obs_protocol::Exchange exchange_;
  const int port_;
  std::function<void(const Result<Json>&)> completion_;
  std::mutex mutex_;
  bool done_ = false;
  std::shared_ptr<platform::WebSocketConnection> socket_;
  dispatch::DelayedTask timer_;
};

platform::SharedSlot<OBS, OBS> sharedInstance;

}  // namespace

OBS& OBS::shared() { return sharedInstance.get(); }
void OBS::setShared(std::shared_ptr<OBS> obs) { sharedInstance.set(std::move(obs)); }

// The timeout is copied before the hop, so the background work never touches this object, which
// may be gone by then.
void OBS::request(const std::string& type, std::function<void(const Result<Json>&)> completion) {
  // The password comes from the credential store, which may take a while: never on the main thread.
  dispatch::global().async([type, completion = std::move(completion), timeout = timeout]() mutable {
    obs_protocol::Exchange exchange{type, crypto::makeUUID(), DesktopSettings::obsPassword()};
    auto request = std::make_shared<Request>(std::move(exchange), DesktopSettings::obsPort(), std::move(completion));
    request->start(timeout);
  });
}

void OBS::test(std::function<void(const std::string&)> completion) {
  request("GetVersion", [completion = std::move(completion)](const Result<Json>& result) {
    if (!result.ok()) return completion(result.error().message);
    auto version = result.value().find("obsVersion");
    completion("Connected to OBS " +
               (version != result.value().end() && version->is_string() ? version->get<std::string>() : std::string()));
  });
}

void OBS::startRecordingIfEnabled() {
  DCHECK_ON_MAIN_THREAD();
  if (!DesktopSettings::obsEnabled() || starting_ || startedByUs_) return;
  wanted_ = true;
  starting_ = true;
  std::weak_ptr<OBS> weak = weak_from_this();
  request("GetRecordStatus", [weak](const Result<Json>& status) {
    auto self = weak.lock();
    if (!self) return;
    // A failed status query does not end the attempt: StartRecord is still sent and its own result
    // decides.
    if (status.ok() && status.value().value("outputActive", Json()) == Json(true)) {
      // The user's own recording: leave it alone, and leave it running when the dictation ends.
      dispatch::main().async(dispatch::weakly(weak, [](OBS& obs) { obs.starting_ = false; }));
      return;
    }
    self->request("StartRecord", dispatch::onMainWhileAlive(weak, [](OBS& obs, const Result<Json>& started) {
                    obs.startFinished(started.ok());
                  }));
  });
}

// If the dictation ended during the start, stopRecordingIfOurs found startedByUs_ false and only
// cleared wanted_. The stop is made up for here, after the flag and the session are set, because
// that call needs both.
void OBS::startFinished(bool ok) {
  starting_ = false;
  if (!ok) return;  // dictation goes on without a recording
  startedByUs_ = true;
  if (sessions_.size() >= kMaxSessions) sessions_.pop_front();
  sessions_.push_back({base::Clock::shared().now(), std::nullopt});
  // The dictation ended while OBS was starting.
  if (!wanted_) stopRecordingIfOurs();
}

void OBS::stopRecordingIfOurs() {
  DCHECK_ON_MAIN_THREAD();
  wanted_ = false;
  if (!startedByUs_) return;
  // Cleared without waiting for OBS, so a second stop does nothing. The session's end is therefore
  // the time the stop was asked for.
  startedByUs_ = false;
  if (!sessions_.empty()) sessions_.back().end = base::Clock::shared().now();
  request("StopRecord", [](const Result<Json>&) {});
}
