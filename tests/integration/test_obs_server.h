/*
 * Plays the server's side of the conversation and logs what clients ask and how they close.
 * acceptLoop() hands each connection to serve() on a thread of its own; serve() does the WebSocket
 * handshake and converse() then exchanges messages until the connection ends. The log, with its
 * recording flag, is shared by all connections and guarded by the same mutex as the lists of
 * sockets and threads. Tests read it as a copy through log().
 */
#pragma once
// An obs-websocket 5 server on 127.0.0.1 for tests (Boost.Beast): greets with
// a challenge when it has a password, closes with 4009 on a wrong answer,
// answers GetVersion and the recording requests, and can be told to accept
// connections and then say nothing. One thread per connection.

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "video/obs_protocol.h"

class TestObsServer {
 public:
  explicit TestObsServer(std::string password = "") : password_(std::move(password)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    // Port 0 asks the kernel for a free port, which is read back below for port().
    acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { acceptLoop(); });
  }

  ~TestObsServer() {
    // Set first, so the accept loop leaves when the shutdown wakes it.
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.cancel(ignored);
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      // Joined outside the lock, because serve() needs the mutex to take its socket off the list.
      threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
  }

  int port() const { return port_; }
  // Accept the WebSocket connection, then send nothing at all.
  std::atomic<bool> silent{false};

  struct Log {
    std::vector<std::string> requests;  // request types, in order
    // A connection that breaks, or that the server itself closes with 4009, adds nothing here.
    std::vector<int> clientCloseCodes;  // how each connection was closed by the client
    bool recording = false;
  };
  Log log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  using Stream = boost::beast::websocket::stream<tcp::socket>;

  void acceptLoop() {
    while (!stopping_) {
      auto socket = std::make_unique<tcp::socket>(io_);
      boost::system::error_code error;
      acceptor_.accept(*socket, error);
      if (error || stopping_) return;
      std::lock_guard lock(mutex_);
      open_.push_back(socket->native_handle());
      // The lambda is mutable because it moves the socket out of its own capture into serve().
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(std::unique_ptr<tcp::socket> socket) {
    // Read before the move below, after which the socket no longer holds the descriptor.
    const int fd = socket->native_handle();
    {
      Stream ws(std::move(*socket));
      boost::system::error_code error;
      ws.accept(error);
      if (!error) converse(ws);
    }
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
  }

  void converse(Stream& ws) {
    boost::system::error_code error;
    if (!silent) {
      Json hello = {{"op", 0}, {"d", {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}}}};
      if (!password_.empty()) hello["d"]["authentication"] = {{"challenge", kChallenge}, {"salt", kSalt}};
      ws.text(true);
      ws.write(boost::asio::buffer(hello.dump()), error);
    }
    boost::beast::flat_buffer buffer;
    while (!error) {
      buffer.clear();
      ws.read(buffer, error);
      if (error) break;
      // A silent server keeps reading, so the client's close is still answered and its code
      // logged.
      if (silent) continue;
      Json message = base::parseJson(boost::beast::buffers_to_string(buffer.data()));
      if (message.is_discarded()) continue;
      if (message["op"] == 1) {
        if (!password_.empty() &&
            message["d"].value("authentication", "") != obs_protocol::auth(password_, kSalt, kChallenge)) {
          ws.close(boost::beast::websocket::close_reason(4009), error);
          return;
        }
        ws.write(boost::asio::buffer(Json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}}.dump()), error);
      } else if (message["op"] == 6) {
        const std::string type = message["d"]["requestType"];
        Json d = {{"requestType", type}, {"requestId", message["d"]["requestId"]}};
        d["requestStatus"] = {{"result", true}, {"code", 100}};
        {
          std::lock_guard lock(mutex_);
          log_.requests.push_back(type);
          if (type == "GetVersion") d["responseData"] = {{"obsVersion", "30.0.0"}, {"obsWebSocketVersion", "5.1.0"}};
          // Reports the flag left by earlier requests: true after StartRecord, false again after
          // StopRecord, also across connections.
          if (type == "GetRecordStatus") d["responseData"] = {{"outputActive", log_.recording}};
          if (type == "StartRecord") log_.recording = true;
          if (type == "StopRecord") log_.recording = false;
        }
        ws.write(boost::asio::buffer(Json{{"op", 7}, {"d", d}}.dump()), error);
      }
    }
    // This error means a close handshake took place, so reason() holds the code the client sent.
    // Other errors carry no such code.
    if (error == boost::beast::websocket::error::closed) {
      std::lock_guard lock(mutex_);
      log_.clientCloseCodes.push_back(ws.reason().code);
    }
  }

  // Fixed salt and challenge make the expected answer depend on the password alone.
  static constexpr const char* kSalt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
  static constexpr const char* kChallenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";

  std::string password_;
  boost::asio::io_context io_;
  // Must stay below `io_`, from which it is built: members are initialised in the order they are
  // declared.
  tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> open_;
  Log log_;
};
