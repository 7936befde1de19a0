#pragma once
// Addresses the page asks us to open: what may leave the app for the user's
// default application, and what stays in the web view. Any thread.

#include <optional>
#include <string>

namespace links {

// The scheme of an absolute URL, lower-cased; none when there is none.
std::optional<std::string> schemeOf(const std::string& url);

// An URL's parts: the scheme as above, the authority after "//" (empty when
// there is none) and the path, which ends at the query or fragment.
struct UrlParts {
  std::optional<std::string> scheme;
  std::string authority;
  std::string path;
};
UrlParts splitUrl(const std::string& url);

// Web and mail addresses we hand to the user's default application; nothing
// else leaves the app (no file:, no custom handlers, no malformed text).
bool isExternal(const std::string& url);

}  // namespace links
