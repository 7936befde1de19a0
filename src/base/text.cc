/*
 * Converts UTF-8 input to ICU's UTF-16 strings, does the work there and converts the result back.
 * Offsets inside the functions therefore count UTF-16 units, not bytes. The grapheme helpers share
 * one boundary list, and languageName builds on languageCode. No state is kept between calls.
 */
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace text {
namespace {

// Malformed UTF-8 becomes U+FFFD here, so it does not come back as the original bytes.
icu::UnicodeString toUnicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Offsets (in UTF-16 units) of every grapheme boundary of `s`, start and end included.
std::vector<int32_t> graphemeBoundaries(const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<int32_t> bounds;
  if (U_FAILURE(status)) {
    // Without a break iterator each code point counts as a character. The explicit break is needed
    // because moveIndex32 stays at the end once there, and the loop would not finish.
    for (int32_t i = 0; i <= s.length(); i = s.moveIndex32(i, 1)) {
      bounds.push_back(i);
      if (i == s.length()) break;
    }
    return bounds;
  }
  it->setText(s);
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) bounds.push_back(p);
  return bounds;
}

}  // namespace

std::string trimmed(std::string_view s) {
  icu::UnicodeString u = toUnicode(s);
  int32_t start = 0;
  int32_t end = u.length();
  while (start < end && u_hasBinaryProperty(u.char32At(start), UCHAR_WHITE_SPACE)) start = u.moveIndex32(start, 1);
  // `end` is exclusive, so the character to test starts one code point before it. Moving by code
  // points keeps surrogate pairs whole.
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!u_hasBinaryProperty(u.char32At(prev), UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return toUtf8(u.tempSubStringBetween(start, end));
}

// The root locale keeps the result independent of the user's language; Turkish rules, for
// instance, would turn "I" into a dotless i.
std::string lowercased(std::string_view s) { return toUtf8(toUnicode(s).toLower(icu::Locale::getRoot())); }

std::string uppercased(std::string_view s) { return toUtf8(toUnicode(s).toUpper(icu::Locale::getRoot())); }

std::size_t graphemeCount(std::string_view s) {
  if (s.empty()) return 0;
  // There is one more boundary than characters: "ab" has 0, 1 and 2, which makes two.
  return graphemeBoundaries(toUnicode(s)).size() - 1;
}

std::string graphemePrefix(std::string_view s, std::size_t n) {
  icu::UnicodeString u = toUnicode(s);
  auto bounds = graphemeBoundaries(u);
  // True when `n` reaches the character count; the input then comes back unchanged. For "abc" the
  // boundaries are 0, 1, 2, 3, so n = 2 cuts at offset 2 and gives "ab".
  if (n + 1 >= bounds.size()) return std::string(s);
  return toUtf8(u.tempSubStringBetween(0, bounds[n]));
}

std::string graphemeSuffix(std::string_view s, std::size_t n) {
  icu::UnicodeString u = toUnicode(s);
  auto bounds = graphemeBoundaries(u);
  if (n + 1 >= bounds.size()) return std::string(s);
  // Counts back from the final boundary: for "abc" and n = 2 the index is 4 - 1 - 2 = 1, which
  // gives "bc". With n = 0 it is the end itself and the result is empty.
  return toUtf8(u.tempSubStringBetween(bounds[bounds.size() - 1 - n], u.length()));
}

std::optional<std::string> regexReplace(std::string_view s, std::string_view pattern, std::string_view replacement,
                                        bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(toUnicode(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString input = toUnicode(s);
  matcher.reset(input);
  icu::UnicodeString out = matcher.replaceAll(toUnicode(replacement), status);
  // A replacement that names a group the pattern lacks fails here, so it gives none as well.
  if (U_FAILURE(status)) return std::nullopt;
  return toUtf8(out);
}

std::optional<std::string> regexReplaceClosed(std::string_view s, std::string_view pattern, std::string_view closing,
                                              std::string_view replacement) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(toUnicode(pattern), 0, status);
  icu::RegexMatcher closer(toUnicode(closing), 0, status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString input = toUnicode(s);
  // Where the last closing ends; closings may overlap ("***"), so each
  // search starts one past the previous one's start.
  closer.reset(input);
  int32_t limit = -1;
  // For "***" and a closing of two asterisks, the match at 0 ends at 2 and the one at 1 ends at 3,
  // so the limit is 3. Resuming at the first match's end would have missed the second.
  for (int32_t from = 0; from < input.length() && closer.find(from, status) && U_SUCCESS(status);) {
    limit = std::max(limit, closer.end(status));
    from = closer.start(status) + 1;
  }
  if (U_FAILURE(status)) return std::nullopt;
  // No closing means that no match is possible, so the opening pattern is not tried at all.
  if (limit < 0) return std::string(s);
  matcher.reset(input);
  // The region has to be set after reset, which would put it back to the whole input.
  matcher.region(0, limit, status);
  // Look-arounds still see the whole line, and ^ still means its start.
  matcher.useTransparentBounds(true);
  matcher.useAnchoringBounds(false);
  icu::UnicodeString out;
  const icu::UnicodeString with = toUnicode(replacement);
  while (matcher.find(status) && U_SUCCESS(status)) matcher.appendReplacement(out, with, status);
  // Copies everything after the last match up to the end of the input, including the part beyond
  // the limit.
  matcher.appendTail(out);
  if (U_FAILURE(status)) return std::nullopt;
  return toUtf8(out);
}

std::string localeIdentifier(std::string_view raw) {
  raw = raw.substr(0, raw.find_first_of(".@"));
  std::string out;
  bool afterLanguage = false;
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '-' || c == '_') {
      afterLanguage = true;
      out += '-';
    } else {
      // Later separators do not switch back to lower case, so "zh_hant_tw" becomes "zh-HANT-TW".
      // The unsigned value matters because toupper and tolower are undefined for negative ones.
      out += static_cast<char>(afterLanguage ? std::toupper(u) : std::tolower(u));
    }
  }
  return out;
}

std::string languageCode(std::string_view id) {
  for (std::size_t start = 0; start <= id.size();) {
    std::size_t end = std::min(id.find_first_of("-_", start), id.size());
    // An empty part is skipped: in "-de--AT" the first separator is at 0, so the search moves on
    // to 1 and finds "de" ending at 3.
    if (end > start) return lowercased(id.substr(start, end - start));
    start = end + 1;
  }
  return "";
}

std::string languageName(std::string_view id) {
  const std::string code = languageCode(id);
  if (code.empty()) return "";
  icu::UnicodeString name;
  // Only the language part is passed on, so the region cannot affect the name.
  icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale::getEnglish(), name);
  std::string out = toUtf8(name);
  // ICU answers an unknown language with its code.
  return lowercased(out) == code ? "" : out;
}

}  // namespace text
