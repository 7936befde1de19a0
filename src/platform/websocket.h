#pragma once
// WebSocket client connections for talking to local programs (OBS). A
// connection is made idle, then opened; it delivers every message the peer
// sends until it breaks off or is closed by us.
//
// Calls may come from any thread and never wait for the network. Events of
// all connections arrive on one thread of the client's own, in order. After
// close() a connection reports nothing more.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct WebSocketEvents {
  // One whole message; `binary` for data frames, whose bytes are passed as they came.
  std::function<void(const std::string& message, bool binary)> onMessage;
  // The connection could not be made, or broke off, or the peer closed it:
  // why, as a sentence. Called at most once, and last.
  std::function<void(const std::string& description)> onClosed;
};

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // Connects and shakes hands; events follow.
  virtual void open() = 0;
  // Sends a text message once the connection is open; `done` gets the failure, if any.
  virtual void send(std::string text, std::function<void(std::optional<std::string> error)> done) = 0;
  // Closes with `code` (1000: normal closure) and no reason.
  virtual void close(int code) = 0;
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // A connection to ws://<host>:<port>/, waiting for open(). `host` is an IP address.
  virtual std::shared_ptr<WebSocketConnection> makeConnection(const std::string& host, int port,
                                                              WebSocketEvents events) = 0;

  // The client in use; one whose every connection fails until the app installs the real one.
  static WebSocketClient& shared();
  static void setShared(std::shared_ptr<WebSocketClient> client);
};

}  // namespace platform
