#pragma once
// The tray page's calls, one row each. The page posts {id, method, args} to
// the "tray" message handler; the tray checks the message, finds the row by
// method name and runs its handler, which answers with
// window.__trayResolve(id, result) (or not at all, as the row says). The
// list the test tools print for the page's side comes from these rows too,
// so a method is added or removed here and nowhere else. Main thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

class Tray;

// One checked message from the tray page.
struct TrayCall {
  std::int64_t id = 0;
  std::string method;
  Json args = Json::object();  // always an object

  // The string argument `name`, "" when absent or not a string.
  std::string text(const char* name) const;
};

struct TrayMethod {
  std::string_view method;  // "delete"
  std::string_view arg;     // the one string argument it reads ("id", "url"), or empty
  // How the page hears back: true/items at once, true after a delay, or never.
  enum class Answer { now, delayed, never } answer;
  void (*handler)(Tray& tray, const TrayCall& call);
};

namespace tray_calls {

std::span<const TrayMethod> methods();
// The row of `method` (case matters); none for a method the tray does not know.
const TrayMethod* find(std::string_view method);
// A message the page posted, when it is an object with an integer "id" and a
// string "method"; "args" counts only when it is an object.
std::optional<TrayCall> parse(const Json& body);
// The rows as JSON, for the page's test double: [{method, arg, answer}].
Json describe();

}  // namespace tray_calls
