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

}  // namespace
