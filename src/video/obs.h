#pragma once
// Screen recordings in OBS around each dictation and live session, over
// OBS's WebSocket server (obs-websocket 5) on 127.0.0.1. Each request opens
// its own connection: identify (answering OBS's challenge when it asks for a
// password), one request, its response, close. A missing OBS costs at most
// one time-out per request and never holds up dictation.
//
// The recording state (wanted, starting, startedByUs, sessions) lives on the
// main thread; requests complete on background threads.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

class OBS : public std::enable_shared_from_this<OBS> {
 public:
  // A recording this app started: when it started and, once stopped, ended (seconds since 1970).
  struct Session {
    double start = 0;
    std::optional<double> end;
  };

  static constexpr std::size_t kMaxSessions = 50;
  static constexpr double kDefaultTimeout = 8.0;
  static constexpr const char* kTimeoutMessage =
      "OBS did not answer. Is OBS open, with its WebSocket server on (Tools > WebSocket Server Settings)?";

  // The app's instance, made on first use.
  static OBS& shared();
  // Replaces the shared instance (tests); nullptr makes a fresh one on next use.
  static void setShared(std::shared_ptr<OBS> obs);

  // A dictation or live session began: with OBS control on, start a
  // recording unless OBS already records for the user. Silent on failure. Main thread.
  void startRecordingIfEnabled();
  // The dictation or live session ended: stop the recording if this app
  // started it (or stop it as soon as a start in flight succeeds). Main thread.
  void stopRecordingIfOurs();
  // Tries the connection for the settings screen: "Connected to OBS <version>"
  // or the failure's message, on a background thread.
  void test(std::function<void(const std::string& message)> completion);
  // One request of `type` without request data. `completion` runs exactly
  // once, on a background thread, with the response data or the message for
  // the person. Any thread.
  void request(const std::string& type, std::function<void(const Result<Json>& result)> completion);

  bool startedByUs() const { return startedByUs_; }
  bool wanted() const { return wanted_; }
  bool starting() const { return starting_; }
  // Oldest first, at most kMaxSessions. Main thread.
  const std::deque<Session>& sessions() const { return sessions_; }

  // How long a request waits for its response; tests shorten it.
  double timeout = kDefaultTimeout;

 private:
  void startFinished(bool ok);

  bool startedByUs_ = false;
  bool wanted_ = false;
  bool starting_ = false;
  std::deque<Session> sessions_;
};
