#pragma once
// The parts of a download's answer the HTTP client acts on, read from the
// header lines as the server sent them. No network code: the client feeds
// the lines in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "bytes 100-199/1000" → first byte 100 and total 1000 (none when "*").
struct ContentRange {
  std::int64_t first = 0;
  std::optional<std::int64_t> total;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// ETag, Last-Modified and Content-Range of the answer being received; a
// status line ("HTTP/...", as after a redirect) starts them over.
struct ResponseHeaders {
  std::string etag;
  std::string lastModified;
  std::string contentRange;

  // One header line, with or without its line break.
  void read(std::string_view line);
  // What identifies this version of the resource for If-Range: a strong
  // ETag, else Last-Modified, else "".
  std::string validator() const;
};

}  // namespace platform
