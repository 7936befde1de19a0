/*
 * Provides the WebSocket client used while no other is installed; its connections never connect
 * and report a failure from a background queue once opened. open() and close() both empty the same
 * handlers under a mutex, so a close() that comes first silences the report, and a second open()
 * does nothing.
 */
#include "platform/websocket.h"

#include <mutex>

#include "base/dispatch.h"
#include "platform/shared_slot.h"

namespace platform {
namespace {

// Until the app installs its client every connection fails the way a port
// nobody listens on would, so callers need no special case.
class NoConnection final : public WebSocketConnection {
 public:
  explicit NoConnection(WebSocketEvents events) : events_(std::move(events)) {}
  void open() override {
    auto onClosed = take();
    if (!onClosed) return;
    // The task owns the handler, so it can run after the connection is gone, and never inside
    // open().
    dispatch::global(dispatch::Qos::Utility).async([onClosed = std::move(onClosed)] {
      onClosed("No WebSocket client is available in this build.");
    });
  }
  void send(std::string, std::function<void(std::optional<std::string>)> done) override {
    if (done) done("Not connected.");
  }
  void close(int) override { take(); }

 private:
  std::function<void(const std::string&)> take() {
    std::lock_guard lock(mutex_);
    auto onClosed = std::move(events_.onClosed);
    // A moved-from std::function has an unspecified state; this reset guarantees that the next
    // take() returns an empty one.
    events_ = {};
    return onClosed;
  }

  std::mutex mutex_;
  WebSocketEvents events_;
};

class NoWebSocketClient final : public WebSocketClient {
 public:
  std::shared_ptr<WebSocketConnection> makeConnection(const std::string&, int, WebSocketEvents events) override {
    return std::make_shared<NoConnection>(std::move(events));
  }
};

SharedSlot<WebSocketClient, NoWebSocketClient> webSocketClient;

}  // namespace

WebSocketClient& WebSocketClient::shared() { return webSocketClient.get(); }
void WebSocketClient::setShared(std::shared_ptr<WebSocketClient> client) { webSocketClient.set(std::move(client)); }

}  // namespace platform
