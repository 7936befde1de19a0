#pragma once
// The clipboard's type names and the text forms both of our clipboard
// clients (X11 selections and Wayland data control) offer and read.

#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace linux_platform {

// Types that describe a transfer instead of holding data (TARGETS, MULTIPLE,
// …): never read as contents, never offered back.
bool isClipboardMetaType(const std::string& type);

// The entries that put `text` (UTF-8) on the clipboard: the UTF-8 types,
// TEXT, STRING when it fits Latin-1, and, for a transient paste, the mark
// that keeps it out of clipboard managers' history.
platform::PasteboardItem clipboardTextEntries(const std::string& text, platform::TextLifetime lifetime);

// The one item a Linux clipboard holds for `items`: the first data of each
// type, in order, without meta types.
platform::PasteboardItem oneClipboardItem(const std::vector<platform::PasteboardItem>& items);

// The UTF-8 text among `entries`, if they hold text (STRING is Latin-1).
std::optional<std::string> clipboardText(const platform::PasteboardItem& entries);

}  // namespace linux_platform
