#pragma once
// A WebSocket client driven by the test: it records the connections asked of
// it and what is sent on them; the test (or a scripted peer installed as
// `onOpen`/`onSend`) plays the other side. Events are posted to a global
// queue, as the real client's own thread would deliver them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "platform/websocket.h"

class FakeWebSocket final : public platform::WebSocketConnection, public std::enable_shared_from_this<FakeWebSocket> {
 public:
  FakeWebSocket(std::string host, int port, platform::WebSocketEvents events)
      : host(std::move(host)), port(port), events_(std::move(events)) {}

  void open() override;
  void send(std::string text, std::function<void(std::optional<std::string>)> done) override;
  void close(int code) override { closeCode = code; }

  // The peer's side.
  void deliver(std::string message, bool binary = false) {
    dispatch::global().async([self = shared_from_this(), message = std::move(message), binary] {
      if (!self->closeCode && !self->dropped_ && self->events_.onMessage) self->events_.onMessage(message, binary);
    });
  }
  void drop(std::string description) {
    dispatch::global().async([self = shared_from_this(), description = std::move(description)] {
      if (self->closeCode || self->dropped_) return;
      self->dropped_ = true;
      if (self->events_.onClosed) self->events_.onClosed(description);
    });
  }

  std::string host;
  int port;
  bool opened = false;
  std::vector<std::string> sent;
  std::optional<int> closeCode;
  // When set, every send fails with this description.
  std::optional<std::string> sendError;
  class FakeWebSocketClient* client = nullptr;

 private:
  platform::WebSocketEvents events_;
  bool dropped_ = false;
};

class FakeWebSocketClient final : public platform::WebSocketClient {
 public:
  std::shared_ptr<platform::WebSocketConnection> makeConnection(const std::string& host, int port,
                                                                platform::WebSocketEvents events) override {
    auto socket = std::make_shared<FakeWebSocket>(host, port, std::move(events));
    socket->client = this;
    connections.push_back(socket);
    return socket;
  }

  std::vector<std::shared_ptr<FakeWebSocket>> connections;
  // The scripted peer: called when a connection opens and for every message sent on it.
  std::function<void(FakeWebSocket& socket)> onOpen;
  std::function<void(FakeWebSocket& socket, const std::string& text)> onSend;
};

inline void FakeWebSocket::open() {
  opened = true;
  if (client && client->onOpen) client->onOpen(*this);
}

inline void FakeWebSocket::send(std::string text, std::function<void(std::optional<std::string>)> done) {
  dispatch::global().async([self = shared_from_this(), text = std::move(text), done = std::move(done)] {
    if (self->sendError) {
      if (done) done(self->sendError);
      return;
    }
    self->sent.push_back(text);
    if (done) done(std::nullopt);
    if (self->client && self->client->onSend && !self->closeCode) self->client->onSend(*self, text);
  });
}
