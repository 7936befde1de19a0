#pragma once
// Addresses the page asks us to open: what may leave the app for the user's
// default application, and what stays in the web view. Any thread.

#include <optional>
#include <string>

namespace links {

// The scheme of an absolute URL, lower-cased; none when there is none.
std::optional<std::string> schemeOf(const std::string& url);

// Web and mail addresses we hand to the user's default application; nothing
// else leaves the app (no file:, no custom handlers, no malformed text).
bool isExternal(const std::string& url);

}  // namespace links
