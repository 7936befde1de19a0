#include "cloud/llm.h"

#include <gtest/gtest.h>

namespace {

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
