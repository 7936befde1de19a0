#pragma once
// Every call the page can make into the app, one row each: the global and
// function the page calls, the method name its message carries, how the
// function's parameters become the message's args, and the handler that
// answers. The injected script's functions are written from these rows and
// the notes window routes every message through them, so a method is added,
// renamed or removed in bridge_methods.cc and nowhere else.

#include <span>
#include <string_view>

#include "base/json.h"
#include "ui/editor_calls.h"
#include "ui/settings_calls.h"

// The handlers of one notes window.
struct BridgeTargets {
  EditorCalls& editor;
  SettingsCalls& mac;
};

// How the page function's parameters become the message's args.
enum class BridgeArgs {
  None,    // f()          -> {}
  Object,  // f(a)         -> a, as the page passed it
  Named,   // f(x, y, ...) -> {x, y, ...}, the names in `params`
};

struct BridgeMethod {
  std::string_view global;    // the page's global: "QLMac"
  std::string_view function;  // its function: "get"
  std::string_view method;    // the message's method: "getMac"
  BridgeArgs args;
  std::string_view params;  // Named only: "which, keyCode, modifiers"
  void (*handler)(BridgeTargets& targets, const Json& args, const CallReply& reply);
};

namespace bridge {

// In the order the script defines them; globals in the order of their first row.
std::span<const BridgeMethod> methods();

// The row of a method name (case matters); none for a name the app does not know.
const BridgeMethod* find(std::string_view method);

}  // namespace bridge
