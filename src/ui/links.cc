/*
 * Splits an address by plain text search, without percent-decoding, and judges from the parts
 * whether it may go to another application. isExternal relies on splitUrl, which relies on
 * schemeOf, so they agree on what a scheme is.
 */
#include "ui/links.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace links {

std::optional<std::string> schemeOf(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char& c : scheme) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return std::nullopt;
    c = static_cast<char>(std::tolower(u));
  }
  return scheme;
}

UrlParts splitUrl(const std::string& url) {
  UrlParts parts;
  parts.scheme = schemeOf(url);
  std::size_t start = parts.scheme ? parts.scheme->size() + 1 : 0;
  // Without a scheme start is 0, so "//host/a?b" still gives authority "host" and path "/a"; min
  // turns npos into the end of the text.
  if (url.compare(start, 2, "//") == 0) {
    const std::size_t end = std::min(url.find_first_of("/?#", start + 2), url.size());
    parts.authority = url.substr(start + 2, end - start - 2);
    start = end;
  }
  const std::size_t end = std::min(url.find_first_of("?#", start), url.size());
  parts.path = url.substr(start, end - start);
  return parts;
}

bool isExternal(const std::string& url) {
  constexpr std::size_t kMaxLength = 8192;
  if (url.empty() || url.size() > kMaxLength) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const auto parts = splitUrl(url);
  if (!parts.scheme) return false;
  // "mailto:" alone is 7 characters, so at least one more must follow.
  if (*parts.scheme == "mailto") return url.size() > 7;
  return (*parts.scheme == "http" || *parts.scheme == "https") && !parts.authority.empty();
}

}  // namespace links
