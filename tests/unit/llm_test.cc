/*
 * Checks the text rules of LLM and the traffic its process() causes. Spoken commands, Markdown
 * stripping and unquoting are plain string functions, so each is held to a table of inputs and
 * expected results. The process() tests run on CloudFixture: a test stores keys and picks an
 * engine, process() records a request in the fake HTTP client, and http->answer feeds back a reply
 * that ends up in outcome. Keys and engine have to be set before process(), because the provider
 * is chosen from them, and a reply can be given only after it.
 */
#include "cloud/llm.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cloud_fixture.h"
#include "speech/speech_config.h"

namespace {

// The rows fix where each word counts. Copy has to be the whole utterance, read may open a longer
// one, and summarize or summarise is found anywhere but only as a whole word, so "summarizing"
// stays an ordinary instruction. Case, outer blanks and closing punctuation are ignored.
TEST(LLMTest, SpokenCommands) {
  struct Case {
    const char* instruction;
    LLM::Command command;
  };
  const Case cases[] = {
      {"Copy.", LLM::Command::copy},
      {"  COPY!  ", LLM::Command::copy},
      {"copy, please", LLM::Command::none},
      {"copy one two three four five six", LLM::Command::none},
      {"please summarize this for me", LLM::Command::summarizeAndRead},
      {"Summarise it", LLM::Command::summarizeAndRead},
      {"summarizing", LLM::Command::none},
      {"Read", LLM::Command::read},
      {"read this out loud to me", LLM::Command::read},
      {"please read it", LLM::Command::none},
      {"", LLM::Command::none},
      {" \n ", LLM::Command::none},
      {"make it more formal", LLM::Command::none},
  };
  for (const auto& c : cases) EXPECT_EQ(LLM::command(c.instruction), c.command) << '"' << c.instruction << '"';
}

// A mark is dropped only where it formats something: a heading indented by four spaces and stars
// with blanks on both sides stay as they are. A list mark turns into U+2022 and keeps its
// indentation, and line ends survive, including the last one.
TEST(LLMTest, MarkdownMarksAreRemovedLineByLine) {
  struct Case {
    const char* markdown;
    const char* plain;
  };
  const Case cases[] = {
      {"## Title", "Title"},
      {"    # not a heading", "    # not a heading"},
      {"  - item", "  \xE2\x80\xA2 item"},
      {"**bold** and *italic* and `code`", "bold and italic and code"},
      {"__strong__", "strong"},
      {"2 * 3 * 4", "2 * 3 * 4"},
      {"# One\n\n* two\n", "One\n\n\xE2\x80\xA2 two\n"},
      {"1. numbered [link](http://x)", "1. numbered [link](http://x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(LLM::stripMarkdown(c.markdown), c.plain) << '"' << c.markdown << '"';
}

// Appends whole pieces until the size is reached, so the result can overshoot: 32,768 bytes of the
// three-byte " *a" become 10,923 pieces, 32,769 bytes. An empty piece would loop forever unless
// bytes is 0.
std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// A long answer can be one line of 32 KB; openings without a closing used to
// make each rule try every opening up to the line's end (seconds per line).
TEST(LLMTest, LongSingleLinesAreStrippedLikeShortOnes) {
  const std::string openings = repeated(" *a", 32 * 1024);
  const std::string words = repeated("x ", 32 * 1024);
  struct Case {
    std::string markdown;
    std::string plain;
  };
  // In the second row the first star pairs with the very last one, the only star that follows a
  // letter. Both go, and all the openings between them stay, hence substr(3) after the replaced
  // first piece.
  for (const auto& c : std::vector<Case>{
           {openings, openings},
           {openings + " *b*", " a" + openings.substr(3) + " *b"},
           {"**" + words + "**", words},
           {"`" + words + "` and __" + words + "__", words + " and " + words},
       }) {
    EXPECT_EQ(LLM::stripMarkdown(c.markdown), c.plain) << c.markdown.substr(0, 12);
  }
}

}  // namespace

// A pair goes only when both ends carry the same quote and are two separate characters: a lone
// quote stays, two quotes become empty text, and doubled quotes lose just the outer pair.
TEST(LLMTest, UnquoteRemovesOneEnclosingPair) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"Hello\"", "Hello"},   {"'Hello'", "Hello"}, {"\"", "\""}, {"\"Hello", "\"Hello"},
      {"\"\"Hi\"\"", "\"Hi\""}, {"\"Hi'", "\"Hi'"},   {"\"\"", ""}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LLM::unquote(in), out) << in;
}

class LLMProcessTest : public ::testing::Test, protected CloudFixture {
 protected:
  void process(const std::string& text = "teh cat", const std::string& instruction = "fix the spelling") {
    LLM::process(text, instruction, outcome.completion());
  }
  // Collects the result of every process() call in a test, so a loop over cases has to clear it
  // between rows.
  CloudFixture::Outcome<std::string> outcome;
};

TEST_F(LLMProcessTest, ProviderFollowsTheEngineAndTheStoredKeys) {
  struct Case {
    SpeechEngine engine;
    std::vector<std::string> keys;
    std::optional<std::string> provider;
  };
  // Gemini is chosen when its engine is selected and its key is stored, or when its key is the
  // only one. In the other rows with a key OpenAI wins, whatever the engine.
  const std::vector<Case> cases = {
      {SpeechEngine::builtin, {"openai", "gemini"}, "openai"},
      {SpeechEngine::openai, {"openai", "gemini"}, "openai"},
      {SpeechEngine::whisper, {"openai", "gemini"}, "openai"},
      {SpeechEngine::gemini, {"openai", "gemini"}, "gemini"},
      {SpeechEngine::gemini, {"openai"}, "openai"},
      {SpeechEngine::whisper, {"gemini"}, "gemini"},
      {SpeechEngine::openai, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    services.secrets->items.clear();
    for (const auto& k : c.keys) setKey(k, "key-" + k);
    QLSpeechConfig::setEngine(c.engine);
    EXPECT_EQ(LLM::provider(), c.provider) << idOf(c.engine);
  }
  // The last row stored no key, and that state is what this call relies on: it has to fail with a
  // hint and send nothing.
  process();
  EXPECT_EQ(outcome.message(), "Prompt mode needs an OpenAI or Gemini key (Settings > Speech).");
  EXPECT_TRUE(http->calls.empty());
}

TEST_F(LLMProcessTest, RequestShapes) {
  // Quotes inside the text go into the prompt as they are; only the JSON encoding of the body
  // escapes them.
  const std::string user = "Text: \"say \"hi\"\"\nInstruction: fix the spelling";
  setKey("openai", "sk-1");
  process("say \"hi\"");
  ASSERT_EQ(http->calls.size(), 1u);
  EXPECT_EQ(http->calls[0].request.url, "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(http->calls[0].request.timeout, 60);
  EXPECT_EQ(header(0, "Authorization"), "Bearer sk-1");
  EXPECT_EQ(header(0, "Content-Type"), "application/json");
  const Json openAI = {
      {"model", "gpt-4o-mini"},
      {"messages", {{{"role", "system"}, {"content", LLM::systemPrompt}}, {{"role", "user"}, {"content", user}}}},
      {"temperature", 0.3},
  };
  EXPECT_EQ(Json::parse(http->calls[0].request.body), openAI);
  // The bodies are compared with LLM::systemPrompt itself and would accept any wording, so length
  // and line count are pinned separately.
  EXPECT_EQ(std::string(LLM::systemPrompt).size(), 707u);
  EXPECT_EQ(std::count(LLM::systemPrompt, LLM::systemPrompt + 707, '\n'), 3);

  setKey("gemini", "g-1");
  QLSpeechConfig::setEngine(SpeechEngine::gemini);
  process("say \"hi\"");
  ASSERT_EQ(http->calls.size(), 2u);
  EXPECT_EQ(http->calls[1].request.url,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-flash-latest:generateContent");
  EXPECT_EQ(header(1, "x-goog-api-key"), "g-1");
  const Json gemini = {
      {"systemInstruction", {{"parts", {{{"text", LLM::systemPrompt}}}}}},
      {"contents", {{{"role", "user"}, {"parts", {{{"text", user}}}}}}},
      {"generationConfig", {{"temperature", 0.3}}},
  };
  EXPECT_EQ(Json::parse(http->calls[1].request.body), gemini);
}

TEST_F(LLMProcessTest, AnswersAndFailures) {
  const std::string longMessage(300, 'm');
  struct Case {
    std::string provider;
    int status;
    std::string body;
    std::optional<std::string> transport;
    std::string expected;
    bool ok;
  };
  // Blanks are trimmed before unquoting, otherwise the quotes in the first row would not be at the
  // ends. An empty choices list is a success with empty text, Gemini's parts are joined with their
  // Markdown left in, a 300-character error is cut to 160, and a body that is not JSON falls back
  // to the status.
  const std::vector<Case> cases = {
      {"openai", 200, R"({"choices":[{"message":{"content":"  \"Fixed.\"\n"}}]})", {}, "Fixed.", true},
      {"openai", 200, R"({"choices":[{"message":{"content":"\"\"Twice\"\""}}]})", {}, "\"Twice\"", true},
      {"openai", 200, R"({"choices":[]})", {}, "", true},
      {"gemini",
       200,
       R"({"candidates":[{"content":{"parts":[{"text":"**A**"},{"text":" b"}]}}]})",
       {},
       "**A** b",
       true},
      {"openai",
       401,
       R"({"error":{"message":")" + longMessage + R"("}})",
       {},
       "OpenAI: " + longMessage.substr(0, 160),
       false},
      {"gemini", 500, "not json", {}, "Gemini: HTTP 500", false},
      {"openai", 0, "", "The request timed out.", "OpenAI could not be reached: The request timed out.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.body);
    // With one key in the store, the row's provider is the only one that can be chosen.
    services.secrets->items.clear();
    setKey(c.provider, "k");
    outcome.results.clear();
    process();
    http->answer(c.status, c.body, c.transport);
    ASSERT_EQ(outcome.results.size(), 1u);
    ASSERT_EQ(outcome.results[0].ok(), c.ok);
    EXPECT_EQ(c.ok ? outcome.results[0].value() : outcome.results[0].error().message, c.expected);
  }
}
