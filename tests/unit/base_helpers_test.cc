/*
 * Pins down the small helpers under base: text handling, JSON reading and writing, hashing and
 * identifiers, turning exceptions into text, and notifications. Most tests are plain calls or
 * tables of input and expected output, and share no state. Only the notification test needs a
 * loop, because delivery is queued on the main queue and happens when the loop runs.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "base/crypto.h"
#include "base/exception_guard.h"
#include "base/json.h"
#include "base/notification_center.h"
#include "base/test_loop.h"
#include "base/text.h"

namespace {

TEST(TextTest, TrimCaseAndGraphemes) {
  // Trimming covers Unicode white space too, here a no-break space and a line separator, and
  // leaves the inside of the text alone.
  EXPECT_EQ(text::trimmed(" \t\n\u00A0\u2028 key \r\n"), "key");
  EXPECT_EQ(text::trimmed("   "), "");
  EXPECT_EQ(text::lowercased("EN-us İ"), "en-us i̇");
  EXPECT_EQ(text::uppercased("straße"), "STRASSE");
  // Counts what a reader sees as one character: the e with its combining accent, the joined family
  // and the flag made of two code points are three.
  EXPECT_EQ(text::graphemeCount("e\u0301👩‍👩‍👧🇹🇷"), 3u);
  EXPECT_EQ(text::graphemePrefix("e\u0301ab", 1), "e\u0301");
  EXPECT_EQ(text::graphemeSuffix("ab👩‍👩‍👧", 1), "👩‍👩‍👧");
  EXPECT_EQ(text::graphemePrefix("ab", 5), "ab");
}

TEST(TextTest, LocaleIdentifiersAndLanguages) {
  struct Case {
    const char* raw;
    const char* identifier;
    const char* language;
  };
  // The identifier drops everything from a dot or an at sign, turns underscores into hyphens, and
  // writes the first part in lower case and the rest in upper case. In "-de--AT" the first part is
  // empty, so DE is capitalised, while the language is the first part that isn't empty.
  for (const Case& c :
       {Case{"de_AT.UTF-8", "de-AT", "de"}, Case{"EN-us", "en-US", "en"}, Case{"sr_RS@latin", "sr-RS", "sr"},
        Case{"en-us", "en-US", "en"}, Case{"-de--AT", "-DE--AT", "de"}, Case{"zh_Hant_TW", "zh-HANT-TW", "zh"},
        Case{"", "", ""}, Case{"_", "-", ""}}) {
    EXPECT_EQ(text::localeIdentifier(c.raw), c.identifier) << c.raw;
    EXPECT_EQ(text::languageCode(c.raw), c.language) << c.raw;
  }
}

TEST(TextTest, RegexReplaceUsesIcuSyntaxAndRejectsBadPatterns) {
  // Lookbehind is missing from std::regex, so this pattern holds only with ICU.
  EXPECT_EQ(text::regexReplace("Hello, world. Hello!", "(?<=Hello)[,!]", ""), "Hello world. Hello");
  EXPECT_EQ(text::regexReplace("a1b22", "(\\d+)", "<$1>"), "a<1>b<22>");
  EXPECT_EQ(text::regexReplace("COPY that", "^copy\\b", "x", true), "x that");
  EXPECT_EQ(text::regexReplace("x", "(", ""), std::nullopt);
}

TEST(JsonTest, ScriptLiteralsCannotBreakOutOfAScript) {
  struct Case {
    Json value;
    std::string literal;
  };
  // Text that isn't valid UTF-8 becomes null instead of throwing. The separators U+2028 and U+2029
  // are written as escapes, because older JavaScript ends a line at them even inside a string.
  for (const auto& c : std::vector<Case>{
           {"say \"hi\"\\", R"("say \"hi\"\\")"},
           {"line\nbreak</script>", R"("line\nbreak</script>")"},
           {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
           {std::string("bad \xff utf8"), "null"},
           {Json{{"k", "\u2028"}}, R"({"k":"\u2028"})"},
       }) {
    EXPECT_EQ(base::jsonLiteral(c.value), c.literal);
  }
  EXPECT_TRUE(base::parseJson("{oops").is_discarded());
}

// `levels` arrays inside each other around `inner`, as text.
std::string nested(int levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonTest, ParsingRefusesNestingDeeperThanTheLimit) {
  struct Case {
    std::string name;
    std::string text;
    bool parsed;
  };
  const std::string brackets(10000, '[');
  // The page message reaches 10,000 levels as two objects around 9,998 arrays. In the last case
  // the string is a single escaped backslash; reading its closing quote as escaped would count the
  // brackets of the next string and pass the limit.
  for (const auto& c : std::vector<Case>{
           {"at the limit", nested(base::kMaxJsonDepth), true},
           {"one past it", nested(base::kMaxJsonDepth + 1), false},
           {"a page message 10,000 deep", R"({"id":1,"method":"getConfig","args":{"a":)" + nested(9998) + "}}", false},
           {"objects 10,000 deep",
            [] {
              std::string t;
              for (int i = 0; i < 10000; ++i) t += R"({"a":)";
              return t + "1" + std::string(10000, '}');
            }(),
            false},
           {"brackets inside strings do not count", R"(["\")" + brackets + R"(", ")" + brackets + R"("])", true},
           {"an escaped backslash ends no string early", nested(base::kMaxJsonDepth - 1, R"(["\\", "[[["])"), true},
       }) {
    EXPECT_EQ(!base::parseJson(c.text).is_discarded(), c.parsed) << c.name;
  }
}

TEST(CryptoTest, Sha256Base64AndUuid) {
  EXPECT_EQ(crypto::base64Encode(crypto::sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  std::string decoded;
  ASSERT_TRUE(crypto::base64Decode("aGVsbG8=", decoded));
  EXPECT_EQ(decoded, "hello");
  // Three characters are not a full group of four, so decoding refuses them.
  EXPECT_FALSE(crypto::base64Decode("abc", decoded));
  std::string id = crypto::makeUUID();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << id;
  EXPECT_NE(id, crypto::makeUUID());
}

TEST(ExceptionGuardTest, TurnsExceptionsIntoNameAndReason) {
  EXPECT_EQ(ExceptionGuard::run([] {}), std::nullopt);
  EXPECT_EQ(ExceptionGuard::run([] { throw std::runtime_error("device busy"); }), "std::runtime_error: device busy");
  // A thrown value that isn't a std::exception has no message, so only its type name is given.
  EXPECT_EQ(ExceptionGuard::run([] { throw 42; }), "int: ");
}

TEST(NotificationCenterTest, DeliversOnTheObserversQueueUntilRemoved) {
  base::TestLoop loop;
  int calls = 0;
  auto token = NotificationCenter::shared().addObserver(kDesktopSettingsChanged, dispatch::main(), [&] { ++calls; });
  NotificationCenter::shared().post(kDesktopSettingsChanged);
  // Another name must not reach the observer: the count is 1 after the loop runs, not 2.
  NotificationCenter::shared().post("SomethingElse");
  EXPECT_EQ(calls, 0) << "delivery is asynchronous";
  loop.runUntilIdle();
  EXPECT_EQ(calls, 1);
  NotificationCenter::shared().removeObserver(token);
  NotificationCenter::shared().post(kDesktopSettingsChanged);
  loop.runUntilIdle();
  EXPECT_EQ(calls, 1);
}

}  // namespace
