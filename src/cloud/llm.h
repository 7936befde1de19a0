#pragma once
// The language model behind prompt mode: recognising spoken commands, asking
// the model about a selected text, and cleaning up its answers.

#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace LLM {

enum class Command { none, copy, read, summarizeAndRead };

inline constexpr const char* openAIModel = "gpt-4o-mini";
inline constexpr const char* geminiModel = "gemini-flash-latest";
inline constexpr double kTemperature = 0.3;
inline constexpr double kRequestTimeout = 60;
extern const char* const systemPrompt;

// "openai" or "gemini": the service whose key is stored, the one the engine
// setting names first; none without a key for either.
std::optional<std::string> provider();

// The command a spoken instruction names, if any.
Command command(const std::string& instruction);

// The text without Markdown marks (headings, list marks, bold, italics, inline code).
std::string stripMarkdown(const std::string& text);

// `text` without one enclosing pair of double quotes or apostrophes.
std::string unquote(const std::string& text);

// Asks the model to apply `instruction` to `text`. The completion runs
// exactly once: on the HTTP client's thread, or before this returns when no
// key is stored.
void process(const std::string& text, const std::string& instruction,
             std::function<void(Result<std::string>)> completion);

// The answer's text in an OpenAI chat answer (choices[0].message.content).
std::string openAIAnswer(const Json& answer);

}  // namespace LLM
