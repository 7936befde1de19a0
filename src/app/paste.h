#pragma once
// Putting text into another application: through the clipboard and a
// synthesised paste (Paste), or as typed keys (Keys). Main thread only; the
// work that waits (for the clipboard's owner, the window manager, released
// modifiers or an application reading typed keys) goes on from the main loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/workspace.h"
#include "triggers/delivery_methods.h"

namespace Paste {

using Snapshot = std::vector<platform::PasteboardItem>;

// Reads every item; `done` runs later on the main thread.
void snapshot(platform::Pasteboard& pasteboard, std::function<void(Snapshot)> done);
void restore(platform::Pasteboard& pasteboard, const Snapshot& snapshot);
// Replaces the clipboard with `text` as plain text the user keeps (clipboard
// managers may keep it too).
void copyOnly(const std::string& text);
// The way text reaches `app` (the application in front when none is given).
DeliveryMethod methodFor(const std::optional<platform::RunningApplication>& app);
// Puts `text` into `app` (brought forward first) by its delivery method
// (DeliveryMethods::forApplication): pasted with that window's paste chord,
// the user's clipboard put back 1.5 s later unless something else was
// copied meanwhile; or typed, leaving the clipboard alone.
void type(const std::string& text, const std::optional<platform::RunningApplication>& app);
// Runs `action` on the main thread once no modifier key is held, or after
// about 1.5 s at the latest. Callers pass waited = 0.
void whenModifiersUp(std::function<void()> action, double waited = 0);

}  // namespace Paste

namespace Keys {

// Presses and releases one key (stored shortcut key code) with `flags` held.
void press(std::uint16_t keyCode, std::uint64_t flags);
void press(const KeyChord& chord);
// The text as UTF-16 pieces of at most 20 units, never splitting a surrogate pair.
std::vector<std::u16string> chunks(const std::string& text);
// Types `text` as Unicode key events, a chunk at a time from the main loop,
// then calls `done`. A text given while another is being typed follows it.
void type(const std::string& text, std::function<void()> done = {});

}  // namespace Keys
