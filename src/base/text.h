#pragma once
// Text helpers with Unicode semantics (ICU). All strings are UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Removes white space and line breaks (Unicode White_Space) from both ends.
std::string trimmed(std::string_view s);
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
// A locale identifier as "de-AT" whatever form it came in ("de_AT.UTF-8",
// "DE-at", "de_AT@euro"): '_' becomes '-', the language is lower case and
// what follows it upper case, an encoding or modifier is dropped.
std::string localeIdentifier(std::string_view raw);
// The language of a locale identifier, lower case: its first non-empty part
// ("de" for "de_AT" and for "-de--AT"); empty when there is none.
std::string languageCode(std::string_view id);
// The English name of a locale identifier's language ("German" for "de-AT");
// empty when it has none.
std::string languageName(std::string_view id);
// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view s);
// The first / last `n` user-perceived characters.
std::string graphemePrefix(std::string_view s, std::size_t n);
std::string graphemeSuffix(std::string_view s, std::size_t n);
// Replaces every match of the ICU regular expression `pattern` with
// `replacement` ($1 style groups). None when the pattern is invalid.
std::optional<std::string> regexReplace(std::string_view s, std::string_view pattern, std::string_view replacement,
                                        bool caseInsensitive = false);
// The same for a pattern whose every match ends where a match of `closing`
// ends ("\\*\\*(.+?)\\*\\*" and "\\*\\*"), with the same result. The search
// stops at the end of the last `closing`, so a long line with many openings
// and no closing after them takes linear time instead of quadratic.
std::optional<std::string> regexReplaceClosed(std::string_view s, std::string_view pattern, std::string_view closing,
                                              std::string_view replacement);

}  // namespace text
