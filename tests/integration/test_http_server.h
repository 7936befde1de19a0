/*
 * Listens on a port the kernel picks, reads one request from each connection and answers it from a
 * table of resources keyed by path, or with 404 when the path has no entry. Tests fill the table
 * with serve() and look at what arrived with requests(). acceptLoop() gives each connection a
 * thread that runs handle(), which goes through readRequest() and then answer(). One mutex guards
 * the table, the kept requests and the lists of sockets and threads. The destructor shuts the
 * sockets down to wake blocked threads, then joins them.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks, with the
// misbehaviour real servers show: dropping the connection half way, ignoring
// Range requests, sending no length, sending slowly, answering late or never.
// It keeps each request with its body (web service calls). One thread per
// connection; every answer closes its connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer {
 public:
  // handle() copies the resource for each answer, so a later serve() doesn't change an answer
  // under way. The body must be set, because answer() dereferences it without a check.
  struct Resource {
    int status = 200;
    std::shared_ptr<const std::string> body;  // shared: benchmarks serve hundreds of megabytes
    // When false, the client can tell the end of the body only by the connection closing.
    bool sendLength = true;
    // When false, a Range header is ignored and the whole body goes out with status 200.
    bool honourRange = true;
    // Sent exactly as given, so quotes belong in the value. If-Range must match it character for
    // character.
    std::string etag;
    // Close the connection after this many bytes of the body, on the first answer only.
    std::int64_t dropAfter = -1;
    // A pause after every chunk, for transfers a test wants to catch while running.
    std::chrono::milliseconds chunkPause{0};
    // A wait before the answer; `neverAnswer` keeps the connection silent until the server stops.
    std::chrono::milliseconds answerDelay{0};
    bool neverAnswer = false;
    std::string contentType;
  };
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::chrono::steady_clock::time_point arrived;
    // Stays at the clock's epoch until handle() sets it, and for a `neverAnswer` resource it keeps
    // that value.
    std::chrono::steady_clock::time_point answered;  // when the last byte of the answer went out
    // The name must be given in lower case. A missing header and an empty one both give an empty
    // string.
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  TestHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so servers can run side by side. getsockname()
    // then tells which one it was.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
      throw std::runtime_error("test server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the listener at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TestHttpServer() {
    // Set before the shutdown, so that the failing accept4() finds it true and the loop returns
    // instead of trying again.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Once the acceptor has ended, nothing can add to `threads_`, so the swap below gets them all.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      // The threads are joined after the lock is released: each takes the same mutex to remove its
      // socket, so joining under it would deadlock.
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void serve(const std::string& path, Resource resource) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier resource for the path, which also sets a used-up `dropAfter` again.
    resources_[path] = std::move(resource);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Deterministic bytes, so a file that was put together from pieces can be checked.
  static std::shared_ptr<const std::string> pattern(std::size_t size) {
    auto s = std::make_shared<std::string>(size, '\0');
    // Byte 1 is 131 and byte 2 is 262 & 0xff = 6. The product alone would repeat every 256 bytes;
    // i / 4099 shifts the sequence by one every 4099 bytes, so byte 4099 is 138 where it would
    // have been 137.
    for (std::size_t i = 0; i < size; ++i) (*s)[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return s;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      // The lock covers both lists, so the destructor sees a connection's socket and its thread
      // together. A handler that finishes at once waits here before removing its entry.
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      threads_.emplace_back([this, fd] {
        handle(fd);
        std::lock_guard inner(mutex_);
        // The descriptor leaves the list before it is closed. The kernel may reuse the number
        // after that, and the destructor must not shut down somebody else's socket.
        open_.erase(std::find(open_.begin(), open_.end(), fd));
        ::close(fd);
      });
    }
  }

  static std::optional<Request> readRequest(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // Ends on a closed connection, an error or an overlong head. The size is checked before
      // appending, so the head can pass 65536 by up to one buffer.
      if (n <= 0 || head.size() > 65536) return std::nullopt;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // One recv() can bring the start of the body along with the headers. Whatever follows the
    // blank line moves to the body, and the head is cut right after that line.
    std::string body = head.substr(head.find("\r\n\r\n") + 4);
    head.resize(head.size() - body.size());
    Request request;
    std::size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    std::size_t a = line.find(' ');
    // With no first space, npos + 1 wraps to 0 and this search finds nothing either; the check
    // below rejects the request.
    std::size_t b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) return std::nullopt;
    request.method = line.substr(0, a);
    request.target = line.substr(a + 1, b - a - 1);
    for (std::size_t pos = lineEnd + 2; pos < head.size();) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos || end == pos) break;
      std::string field = head.substr(pos, end - pos);
      std::size_t colon = field.find(':');
      if (colon != std::string::npos) {
        std::string name = field.substr(0, colon);
        // Lower-case names make header() work however the client spells them. The unsigned char
        // parameter matters because tolower() is undefined for negative values.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::size_t v = field.find_first_not_of(' ', colon + 1);
        // A value of spaces alone becomes empty, and a repeated header keeps its last value.
        request.headers[name] = v == std::string::npos ? "" : field.substr(v);
      }
      pos = end + 2;
    }
    const std::string length = request.header("content-length");
    const std::size_t expected = length.empty() ? 0 : std::stoull(length);
    while (body.size() < expected) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      body.append(buffer, static_cast<std::size_t>(n));
    }
    request.body = std::move(body);
    request.arrived = std::chrono::steady_clock::now();
    return request;
  }

  // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed
  // by the client into a false result; otherwise SIGPIPE could end the whole test process.
  static bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void handle(int fd) {
    auto request = readRequest(fd);
    if (!request) return;
    Resource resource;
    bool drop = false;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // An index stays valid when other connections make the vector grow, which a reference would
      // not.
      index = requests_.size();
      requests_.push_back(*request);
      auto it = resources_.find(request->target);
      if (it == resources_.end()) {
        resource.status = 404;
        resource.body = std::make_shared<const std::string>("not found");
      } else {
        // Copied before the stored `dropAfter` is reset, so this answer still knows its limit
        // while the next one runs to the end.
        resource = it->second;
        drop = it->second.dropAfter >= 0;
        it->second.dropAfter = -1;  // only the first answer breaks off
      }
    }
    if (resource.neverAnswer) {
      char ignored[256];
      // Blocks in recv() until the client closes or the destructor shuts the socket down. Bytes
      // that arrive are thrown away.
      while (!stopping_ && ::recv(fd, ignored, sizeof ignored, 0) > 0) {
      }
      return;
    }
    if (resource.answerDelay.count() > 0) std::this_thread::sleep_for(resource.answerDelay);
    // Runs without the lock, so a slow answer doesn't hold up other connections or requests().
    answer(fd, *request, resource, drop);
    std::lock_guard lock(mutex_);
    requests_[index].answered = std::chrono::steady_clock::now();
  }

  void answer(int fd, const Request& request, const Resource& resource, bool drop) {
    const std::string& body = *resource.body;
    std::size_t from = 0;
    int status = resource.status;
    std::string extra;
    std::string range = request.header("range");
    std::string ifRange = request.header("if-range");
    // Only the open form "bytes=N-" is honoured, and only if If-Range is absent or equals the
    // etag. Other requests get the whole body.
    if (status == 200 && resource.honourRange && range.rfind("bytes=", 0) == 0 && range.back() == '-' &&
        (ifRange.empty() || ifRange == resource.etag)) {
      // Drops the 6 characters of "bytes=" and the final dash: "bytes=1500008-" has 14 characters,
      // so 7 are left, giving 1500008.
      from = std::stoull(range.substr(6, range.size() - 7));
      if (from >= body.size()) {
        std::string answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(fd, answer.data(), answer.size());
        return;
      }
      status = 206;
      // The last position is inclusive: for 3000017 bytes from 1500008 on, this says "bytes
      // 1500008-3000016/3000017", and the length below is 1500009.
      extra += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
               std::to_string(body.size()) + "\r\n";
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status < 300 ? " OK" : " Not Found") + "\r\n";
    if (resource.sendLength) head += "Content-Length: " + std::to_string(body.size() - from) + "\r\n";
    if (!resource.etag.empty()) head += "ETag: " + resource.etag + "\r\n";
    if (!resource.contentType.empty()) head += "Content-Type: " + resource.contentType + "\r\n";
    head += extra + "Connection: close\r\n\r\n";
    if (!sendAll(fd, head.data(), head.size())) return;

    std::size_t end = body.size();
    // Closing early is a break-off the client sees by the announced length.
    if (drop) end = std::min(end, from + static_cast<std::size_t>(resource.dropAfter));
    // Also sets how often the pause and the stop flag take effect: a body of 3000017 bytes goes
    // out in 12 chunks, the last one of 116433 bytes.
    constexpr std::size_t kChunk = 256 * 1024;
    for (std::size_t at = from; at < end && !stopping_;) {
      std::size_t n = std::min(kChunk, end - at);
      if (!sendAll(fd, body.data() + at, n)) return;
      at += n;
      if (resource.chunkPause.count() > 0) std::this_thread::sleep_for(resource.chunkPause);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  // Mutable so that requests() can lock it although it is const.
  mutable std::mutex mutex_;
  std::map<std::string, Resource> resources_;
  std::vector<Request> requests_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
};
