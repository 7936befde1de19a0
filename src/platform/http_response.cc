/*
 * Collects three headers as plain text and interprets them separately. ResponseHeaders::read sorts
 * each line by header name into its fields, and validator chooses between the two that identify a
 * version. parseContentRange uses none of that state: it turns a Content-Range value into numbers,
 * or none when it is malformed.
 */
#include "platform/http_response.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform {
namespace {

// Also strips a header's trailing CR and LF. The casts matter because std::isspace is undefined
// for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::int64_t> parseNumber(std::string_view s) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first non-digit, so "100x" would pass as 100 without the end check;
  // empty and overflowing text set ec.
  if (ec != std::errc() || end != s.data() + s.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = trim(value);
  if (value.substr(0, 6) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  auto dash = value.find('-');
  auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = parseNumber(trim(value.substr(0, dash)));
  if (!first) return std::nullopt;
  ContentRange range{*first, std::nullopt};
  auto total = trim(value.substr(slash + 1));
  if (total != "*") {
    range.total = parseNumber(total);
    // An unreadable total rejects the whole value, so a missing total means "*" and nothing else.
    if (!range.total) return std::nullopt;
  }
  return range;
}

void ResponseHeaders::read(std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    *this = ResponseHeaders{};
    return;
  }
  // Splits at the first colon only, which keeps the colons of a time in Last-Modified.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = trim(line.substr(0, colon));
  std::string value(trim(line.substr(colon + 1)));
  if (equalsIgnoringCase(name, "ETag")) {
    etag = value;
  } else if (equalsIgnoringCase(name, "Last-Modified")) {
    lastModified = value;
  } else if (equalsIgnoringCase(name, "Content-Range")) {
    contentRange = value;
  }
}

std::string ResponseHeaders::validator() const {
  // Weak tags cannot be used with If-Range.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return lastModified;
}

}  // namespace platform
