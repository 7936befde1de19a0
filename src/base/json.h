#pragma once
// JSON values (nlohmann) and the one encoding rule for strings that go into
// scripts for a web page.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace base {

// `value` as a JavaScript-safe JSON literal: "null" when it cannot be encoded
// (invalid UTF-8), and U+2028/U+2029 escaped so no text can end a script line.
std::string jsonLiteral(const Json& value);

// The deepest nesting of arrays and objects parseJson() takes. Copying,
// comparing and writing a value recurse once per level, so text from outside
// (page messages, the preferences file) that nests deeper is refused rather
// than allowed to exhaust the stack.
constexpr int kMaxJsonDepth = 128;

// Parses `text`; a discarded value (is_discarded()) when it is not JSON or
// nests deeper than kMaxJsonDepth.
Json parseJson(std::string_view text);

}  // namespace base
