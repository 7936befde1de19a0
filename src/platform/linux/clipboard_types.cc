/*
 * Turns text into clipboard entries and picks text back out of them, with one conversion helper
 * serving both directions between UTF-8 and Latin-1. Merging several items goes through the meta
 * type test, so transfer requests never mix with contents.
 */
#include "platform/linux/clipboard_types.h"

#include <glib.h>

#include <algorithm>
#include <set>

namespace linux_platform {
namespace {

std::optional<std::string> convert(const std::string& bytes, const char* to, const char* from) {
  gsize written = 0;
  gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), to, from, nullptr, &written, nullptr);
  // Fails as a whole when a character has no place in the target: "é" fits ISO-8859-1, "€" does
  // not, and then no STRING entry is offered.
  if (!converted) return std::nullopt;
  std::string out(converted, written);
  g_free(converted);
  return out;
}

}  // namespace

bool isClipboardMetaType(const std::string& type) {
  return type == "TARGETS" || type == "MULTIPLE" || type == "TIMESTAMP" || type == "SAVE_TARGETS" || type == "DELETE" ||
         type.starts_with("INSERT_");
}

platform::PasteboardItem clipboardTextEntries(const std::string& text, platform::TextLifetime lifetime) {
  platform::PasteboardItem entries = {{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}, {"TEXT", text}};
  if (auto bytes = convert(text, "ISO-8859-1", "UTF-8")) entries.push_back({"STRING", *bytes});
  // Clipboard managers leave text marked like this out of their history.
  if (lifetime == platform::TextLifetime::transient) entries.push_back({"x-kde-passwordManagerHint", "secret"});
  return entries;
}

platform::PasteboardItem oneClipboardItem(const std::vector<platform::PasteboardItem>& items) {
  platform::PasteboardItem one;
  std::set<std::string> seen;
  for (const auto& item : items) {
    for (const auto& entry : item) {
      // Only a type that passes the first two tests enters the set. Items {TEXT: a, TARGETS} and
      // {TEXT: b, image/png: c} give TEXT: a, image/png: c.
      if (entry.type.empty() || isClipboardMetaType(entry.type) || !seen.insert(entry.type).second) continue;
      one.push_back(entry);
    }
  }
  return one;
}

std::optional<std::string> clipboardText(const platform::PasteboardItem& entries) {
  // This list sets the preference, not the order of the entries. Empty data still counts as found
  // and returns "", not nullopt.
  for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "text/plain"}) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.type == type; });
    if (it != entries.end()) return it->data;
  }
  auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.type == "STRING"; });
  if (it != entries.end()) return convert(it->data, "UTF-8", "ISO-8859-1").value_or("");
  return std::nullopt;
}

}  // namespace linux_platform
