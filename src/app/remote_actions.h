#pragma once
// What another process may ask of the running app: the command line's
// triggers, for desktops where Quillet cannot grab a shortcut itself (the user
// binds these commands in the desktop's keyboard settings, a press binding and
// where there is one a release binding for hold-to-talk).

#include <optional>
#include <string_view>

namespace remote_actions {

struct Trigger {
  std::string_view option;  // on the command line
  std::string_view action;  // the app delegate's action, and the exported action's name
  std::string_view help;
};

inline constexpr Trigger kTriggers[] = {
    {"--dictate-start", "dictateStart", "starts a dictation that --dictate-stop ends (hold to talk)"},
    {"--dictate-stop", "dictateStop", "ends that dictation; its text goes to the window in front"},
    {"--dictate-toggle", "dictateToggle", "starts a dictation, or ends the one it started"},
    {"--live-toggle", "liveToggle", "starts or stops live mode"},
};

inline std::optional<std::string_view> actionFor(std::string_view option) {
  for (const auto& trigger : kTriggers) {
    if (trigger.option == option) return trigger.action;
  }
  return std::nullopt;
}

}  // namespace remote_actions
