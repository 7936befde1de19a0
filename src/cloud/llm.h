#pragma once
// The language model behind prompt mode: recognising spoken commands, asking
// the model about a selected text, and cleaning up its answers.

#include <functional>
#include <string>

#include "base/result.h"

namespace LLM {

enum class Command { none, copy, read, summarizeAndRead };

// The command a spoken instruction names, if any.
Command command(const std::string& instruction);

// The text without Markdown marks (headings, list marks, bold, italics, inline code).
std::string stripMarkdown(const std::string& text);

// Asks the model to apply `instruction` to `text`. The completion may run on
// another thread.
void process(const std::string& text, const std::string& instruction,
             std::function<void(Result<std::string>)> completion);

}  // namespace LLM
