#pragma once
// Runs a block and turns an escaping exception into a message, for the few
// calls into platform code that may throw (starting audio, installing taps).

#include <functional>
#include <optional>
#include <string>

struct ExceptionGuard {
  // None when `block` returns normally; otherwise "<name>: <reason>".
  static std::optional<std::string> run(const std::function<void()>& block);
};
