#include "cloud/llm.h"

#include <sstream>
#include <vector>

#include "base/text.h"

namespace LLM {
namespace {

std::string trimmedOf(const std::string& s, const std::string& characters) {
  const auto first = s.find_first_not_of(characters);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(characters) - first + 1);
}

}  // namespace

Command command(const std::string& instruction) {
  const std::string lower = text::lowercased(text::trimmed(instruction));
  const std::string text = trimmedOf(lower, ".!?,");
  std::vector<std::string> words;
  std::string word;
  std::istringstream pieces(text);
  while (std::getline(pieces, word, ' '))
    if (!word.empty()) words.push_back(word);
  if (words.empty() || words.size() >= 7) return Command::none;
  if (words.front() == "copy") return Command::copy;
  if (lower.find("summarize") != std::string::npos || lower.find("summarise") != std::string::npos)
    return Command::summarizeAndRead;
  if (words.front() == "read") return Command::read;
  return Command::none;
}

std::string stripMarkdown(const std::string& text) {
  // Each rule with what its matches end with: a long line is searched only
  // up to the last such ending, which keeps the work linear in its length.
  struct Rule {
    const char* pattern;
    const char* closing;
    const char* replacement;
  };
  static const Rule rules[] = {
      {R"(^\s{0,3}#{1,6}\s+)", R"(\s)", ""},
      {R"(^(\s*)[-*+]\s+)", R"(\s)", "$1• "},
      {R"(\*\*(.+?)\*\*)", R"(\*\*)", "$1"},
      {R"(__(.+?)__)", "__", "$1"},
      {R"((?<![*\w])\*(?!\s)(.+?)(?<!\s)\*(?![*\w]))", R"((?<!\s)\*(?![*\w]))", "$1"},
      {R"(`([^`]+)`)", "`", "$1"},
  };
  std::string result;
  std::string line;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (const auto& rule : rules) {
      line = text::regexReplaceClosed(line, rule.pattern, rule.closing, rule.replacement).value_or(line);
    }
    result += (first ? "" : "\n") + line;
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

void process(const std::string&, const std::string&, std::function<void(Result<std::string>)> completion) {
  completion(QLTranscribeError{"Prompt answers need a cloud model, which this build does not have yet."});
}

}  // namespace LLM
