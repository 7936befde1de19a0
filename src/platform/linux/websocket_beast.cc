/*
 * Runs WebSocket client connections on a single I/O thread and reports results through callbacks
 * on that thread. The client owns the io_context and the thread; each connection holds a stream on
 * that context. Opening leads from TCP connect through the WebSocket handshake to a read loop,
 * with one asynchronous step starting the next. Outgoing texts wait in a queue that is drained one
 * write at a time once the handshake is done. A connection ends once, by a local close or by an
 * error, and cannot be reopened.
 */
#include "platform/linux/websocket_beast.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <deque>
#include <mutex>
#include <thread>

namespace linux_platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The peers are local programs whose messages are small; anything larger is
// treated as a broken connection rather than buffered.
constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;
// Bounds the opening and closing handshakes, so a peer that accepts and then
// says nothing cannot hold a connection forever.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

// Turns "connection refused" into "Connection refused."; an empty message gives just ".".
std::string describe(const beast::error_code& error) {
  std::string text = error.message();
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

// Everything below runs on the client's thread; the public calls only post there.
class BeastConnection final : public platform::WebSocketConnection,
                              public std::enable_shared_from_this<BeastConnection> {
 public:
  // Nothing connects until open() is called. The object must be owned by a shared_ptr, because
  // each posted or pending handler keeps it alive through shared_from_this().
  BeastConnection(asio::io_context& io, std::string host, int port, platform::WebSocketEvents events)
      : ws_(asio::make_strand(io)), host_(std::move(host)), port_(port), events_(std::move(events)) {}

  void open() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->connect(); });
  }

  void send(std::string text, std::function<void(std::optional<std::string>)> done) override {
    asio::post(ws_.get_executor(),
               [self = shared_from_this(), text = std::move(text), done = std::move(done)]() mutable {
                 // After the end nothing may enter the queue, since no later step would drain it
                 // or report the failure.
                 if (self->closed_) {
                   if (done) done("The connection is closed.");
                   return;
                 }
                 self->outbox_.push_back({std::move(text), std::move(done)});
                 // A size of 1 means no other write is under way. A second send makes it 2 and
                 // waits; the completion of the first pops it back to 1 and starts the next. Texts
                 // sent before the handshake stay queued until handshaken().
                 if (self->open_ && self->outbox_.size() == 1) self->writeNext();
               });
  }

  void close(int code) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), code] {
      if (self->closed_) return;
      self->closed_ = true;
      // Dropping the events first means a local close never reports onClosed; only fail() does.
      self->events_ = {};
      self->failOutbox("The connection is closed.");
      if (self->open_) {
        self->ws_.async_close(websocket::close_reason(static_cast<std::uint16_t>(code)),
                              [self](beast::error_code) { beast::get_lowest_layer(self->ws_).close(); });
      } else {
        // Without a finished handshake there is no WebSocket close to exchange, so the socket is
        // closed directly. A pending connect or handshake then completes and returns at its
        // closed_ check.
        beast::get_lowest_layer(self->ws_).close();
      }
    });
  }

 private:
  struct Outgoing {
    std::string text;
    std::function<void(std::optional<std::string>)> done;
  };

  void connect() {
    if (closed_) return;
    beast::error_code error;
    // Checked before the narrowing cast below, which would turn 70000 into port 4464.
    if (port_ < 1 || port_ > 65535) return fail(asio::error::make_error_code(asio::error::invalid_argument));
    auto address = asio::ip::make_address(host_, error);
    if (error) return fail(error);
    beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
    beast::get_lowest_layer(ws_).async_connect(
        tcp::endpoint(address, static_cast<std::uint16_t>(port_)),
        [self = shared_from_this()](beast::error_code error) { self->connected(error); });
  }

  void connected(beast::error_code error) {
    if (closed_) return;
    if (error) return fail(error);
    // The WebSocket stream has its own timers from here on; the TCP deadline left running would
    // cut off a healthy connection.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    // A connection may stay silent for any length of time, and no pings are sent to probe it.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxMessageBytes);
    ws_.async_handshake(host_ + ":" + std::to_string(port_), "/",
                        [self = shared_from_this()](beast::error_code error) { self->handshaken(error); });
  }

  void handshaken(beast::error_code error) {
    if (closed_) return;
    if (error) return fail(error);
    open_ = true;
    if (!outbox_.empty()) writeNext();
    readNext();
  }

  void readNext() {
    ws_.async_read(inbox_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (self->closed_) return;
      if (error) return self->fail(error);
      std::string message = beast::buffers_to_string(self->inbox_.data());
      // The buffer is emptied before the next read, which would otherwise append its message to
      // this one.
      self->inbox_.consume(self->inbox_.size());
      // The second argument is true for a binary message.
      if (self->events_.onMessage) self->events_.onMessage(message, !self->ws_.got_text());
      if (!self->closed_) self->readNext();
    });
  }

  void writeNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front().text),
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      if (self->outbox_.empty()) return;  // failed by close() meanwhile
                      auto done = std::move(self->outbox_.front().done);
                      self->outbox_.pop_front();
                      if (done) done(error ? std::optional<std::string>(describe(error)) : std::nullopt);
                      // A failed write does not start the next one; what is still queued is then
                      // reported by failOutbox() when the connection ends.
                      if (!self->closed_ && !error && !self->outbox_.empty()) self->writeNext();
                    });
  }

  void failOutbox(const std::string& why) {
    // The queue is emptied before any callback runs, so a write completing later finds nothing to
    // pop.
    auto pending = std::move(outbox_);
    outbox_.clear();
    for (auto& item : pending) {
      if (item.done) item.done(why);
    }
  }

  void fail(const beast::error_code& error) {
    if (closed_) return;
    closed_ = true;
    // Taken out before the events are cleared, so it can be called last, after each queued send
    // has been told of the failure.
    auto onClosed = std::move(events_.onClosed);
    events_ = {};
    failOutbox(describe(error));
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (onClosed) onClosed(describe(error));
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::string host_;
  int port_;
  platform::WebSocketEvents events_;
  beast::flat_buffer inbox_;
  std::deque<Outgoing> outbox_;
  bool open_ = false;
  // Set once by close() or fail() and never reset; handlers that finish late check it and stop.
  bool closed_ = false;
};

class BeastWebSocketClient final : public platform::WebSocketClient {
 public:
  // The work guard keeps run() from returning while no connection has anything pending.
  BeastWebSocketClient() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~BeastWebSocketClient() override {
    work_.reset();
    // Makes run() return without waiting for outstanding operations, so callbacks still pending at
    // this point may never be called.
    io_.stop();
    thread_.join();
  }

  std::shared_ptr<platform::WebSocketConnection> makeConnection(const std::string& host, int port,
                                                                platform::WebSocketEvents events) override {
    return std::make_shared<BeastConnection>(io_, host, port, std::move(events));
  }

 private:
  // Declared before the guard and the thread, which both use it: it is built first and destroyed
  // last.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<platform::WebSocketClient> makeBeastWebSocketClient() {
  return std::make_shared<BeastWebSocketClient>();
}

}  // namespace linux_platform
