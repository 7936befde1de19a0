/*
 * Handles prompt mode around one chat request: it recognises short spoken commands, picks a
 * service, asks its model to transform a text and tidies the reply. process takes the service from
 * provider, builds the JSON body that service expects, sends it through QLCloudService::send and
 * passes the answer's text, trimmed and unquoted, to the completion. command and stripMarkdown are
 * separate helpers that process does not call, so Markdown in an answer reaches the caller as it
 * came. Nothing is stored between calls.
 */
#include "cloud/llm.h"

#include <array>
#include <sstream>
#include <vector>

#include "base/text.h"
#include "cloud/cloud_service.h"
#include "cloud/cloud_speech.h"
#include "speech/speech_config.h"

namespace LLM {
namespace {

// characters is a set, not a sequence, and only the two ends are cut: with ".!?," the string "read
// this!?" becomes "read this", while marks inside stay.
std::string trimmedOf(const std::string& s, const std::string& characters) {
  const auto first = s.find_first_not_of(characters);
  if (first == std::string::npos) return "";
  // The second search cannot fail, as the first has already found a character to keep.
  return s.substr(first, s.find_last_not_of(characters) - first + 1);
}

}  // namespace

Command command(const std::string& instruction) {
  const std::string lower = text::lowercased(text::trimmed(instruction));
  // Cutting the end marks lets "Copy." match as the word "copy".
  const std::string text = trimmedOf(lower, ".!?,");
  std::vector<std::string> words;
  std::string word;
  std::istringstream pieces(text);
  while (std::getline(pieces, word, ' '))
    if (!word.empty()) words.push_back(word);
  // Only one to six words can be a command; a longer instruction gives none even if it starts with
  // "copy" or "read".
  if (words.empty() || words.size() >= 7) return Command::none;
  if (words.front() == "copy") return Command::copy;
  // The order of the tests decides mixed phrases. "copy" as first word wins over a summary, and a
  // summary asked for anywhere wins over "read" as first word, so "read and summarize this" gives
  // summarizeAndRead.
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
  // The rules run in this order on each line, each on the result of the one before. Bold must come
  // before italics: the italics rule alone would turn "**a**" into "*a*", which the bold rule no
  // longer matches. With bold first, "***a***" becomes "*a*" and then "a". The lookarounds in the
  // italics rule leave products such as "2*3*4" alone.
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
  // A flag is needed because an empty result does not prove that this is the first line: for
  // "\nfoo" the first line is empty, and its line break must still be written.
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (const auto& rule : rules) {
      // When a rule yields no value, the line goes on to the next rule unchanged.
      line = text::regexReplaceClosed(line, rule.pattern, rule.closing, rule.replacement).value_or(line);
    }
    result += (first ? "" : "\n") + line;
    first = false;
    // Tested after the line is added, so a text ending in a line break gets a last empty line and
    // keeps that break.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

// Sent apart from the user's words, as the system message for OpenAI and as systemInstruction for
// Gemini. The user message that process builds follows the same split into a text and an
// instruction.
const char* const systemPrompt =
    "You are a helpful assistant that transforms text based on user instructions.\n"
    "CRITICAL: If the user expression is a direct instruction to modify, fix, correct, or rewrite the text (e.g., "
    "'correct grammar', 'fix this', 'rewrite professionally', 'summarize'), you MUST return ONLY the transformed "
    "text. Do NOT include any conversational filler, explanations, or 'Here is the corrected text'.\n"
    "If the user asks a complex question or explicitly requests an explanation about the text, then you may provide "
    "a more detailed response.\n"
    "FORMATTING: You may use Markdown formatting (# headings, **bold**, *italic*, numbered lists, bullet lists) when "
    "it improves clarity. Do not wrap the entire response in a code block.";

std::optional<std::string> provider() {
  // The engine setting only orders the candidates: with Gemini chosen but just an OpenAI key
  // stored, the result is "openai".
  const bool geminiFirst = QLSpeechConfig::engine() == SpeechEngine::gemini;
  for (const char* candidate : geminiFirst ? std::array{"gemini", "openai"} : std::array{"openai", "gemini"}) {
    if (QLSpeechConfig::key(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string unquote(const std::string& text) {
  // The size test keeps a lone quote mark from counting as both ends of a pair. Only one layer
  // comes off, and the two marks must be the same.
  if (text.size() > 1 &&
      ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\''))) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::string openAIAnswer(const Json& answer) {
  if (!answer.is_object()) return "";
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty() || !choices->front().is_object()) return "";
  auto message = choices->front().find("message");
  if (message == choices->front().end() || !message->is_object()) return "";
  auto content = message->find("content");
  // The type test matters because get<std::string> throws on other types, for example when content
  // is null.
  return content != message->end() && content->is_string() ? content->get<std::string>() : "";
}

void process(const std::string& text, const std::string& instruction,
             std::function<void(Result<std::string>)> completion) {
  const auto chosen = provider();
  // provider returns only the name, so the key is fetched again here; if it is gone by then, the
  // same failure is reported as for no service at all.
  const auto key = chosen ? QLSpeechConfig::key(*chosen) : std::nullopt;
  if (!key) {
    completion(Result<std::string>::failure("Prompt mode needs an OpenAI or Gemini key (Settings > Speech)."));
    return;
  }
  const std::string user = "Text: \"" + text + "\"\nInstruction: " + instruction;
  const bool gemini = QLCloudService::isGemini(*chosen);
  Json body;
  QLCloudService::Request request;
  request.provider = *chosen;
  request.key = *key;
  request.contentType = "application/json";
  request.timeout = QLCloudService::timeout(kRequestTimeout);
  if (gemini) {
    request.path = std::string("/v1beta/models/") + geminiModel + ":generateContent";
    body = {
        {"systemInstruction", {{"parts", Json::array({{{"text", systemPrompt}}})}}},
        {"contents", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", user}}})}}})},
        {"generationConfig", {{"temperature", kTemperature}}},
    };
  } else {
    request.path = "/v1/chat/completions";
    body = {
        {"model", openAIModel},
        {"messages",
         Json::array({{{"role", "system"}, {"content", systemPrompt}}, {{"role", "user"}, {"content", user}}})},
        {"temperature", kTemperature},
    };
  }
  // Selected text may hold bytes that are not UTF-8; they are replaced, not a reason to fail.
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The callback may run after this function has returned, so it owns copies of the name and the
  // provider choice and takes over the completion.
  const std::string name = QLCloudService::displayName(*chosen);
  QLCloudService::send(
      std::move(request), [gemini, name, completion = std::move(completion)](const QLCloudService::Answer& answer) {
        if (answer.transportError) {
          completion(Result<std::string>::failure(name + " could not be reached: " + *answer.transportError));
          return;
        }
        if (answer.status != 200) {
          // The service's own message is preferred; without one, a 503 reads "Gemini: HTTP 503".
          std::string detail = QLCloudService::errorMessage(answer.object);
          if (detail.empty()) detail = "HTTP " + std::to_string(answer.status);
          completion(Result<std::string>::failure(name + ": " + text::graphemePrefix(detail, 160)));
          return;
        }
        // Both readers return "" for a shape they do not know, so such a 200 answer completes as a
        // success with empty text.
        const std::string raw = gemini ? QLCloudSpeech::geminiText(answer.object) : openAIAnswer(answer.object);
        // Trimming has to come first, since unquote looks only at the very first and last
        // characters and a final line break would hide the closing quote.
        completion(unquote(text::trimmed(raw)));
      });
}

}  // namespace LLM
