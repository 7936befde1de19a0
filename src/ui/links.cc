#include "ui/links.h"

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

bool isExternal(const std::string& url) {
  constexpr std::size_t kMaxLength = 8192;
  if (url.empty() || url.size() > kMaxLength) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  auto scheme = schemeOf(url);
  if (!scheme) return false;
  if (*scheme == "mailto") return url.size() > 7;
  if (*scheme != "http" && *scheme != "https") return false;
  const std::string rest = url.substr(scheme->size() + 1);
  if (rest.compare(0, 2, "//") != 0) return false;
  auto hostEnd = rest.find_first_of("/?#", 2);
  return (hostEnd == std::string::npos ? rest.size() : hostEnd) > 2;
}

}  // namespace links
