#pragma once
// The text selected in the application in front when a dictation starts:
// asked through the accessibility interface, else read from the PRIMARY
// selection when that application owns it, else copied with the copy chord
// of its window class and read from the clipboard (which is put back
// afterwards). Targets without a safe copy chord (terminals, Emacs) get no key.

#include <functional>
#include <optional>
#include <string>

#include "platform/workspace.h"

namespace Selection {

// Calls `completion` exactly once on the main thread with the selected text,
// or "" when there is none or it cannot be read. Without the accessibility
// permission, without an application or for this application itself it
// answers "" at once, inside the call. Main thread.
void capture(const std::optional<platform::RunningApplication>& app, std::function<void(std::string)> completion);

// Editors that copy the whole current line on Ctrl+C when nothing is selected.
bool copiesLineWhenEmpty(const std::optional<platform::RunningApplication>& app);

}  // namespace Selection
