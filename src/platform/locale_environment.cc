/*
 * Builds a list of language identifiers without duplicates from locale variables. One variable is
 * picked as the messages locale; it decides whether LANGUAGE is read at all, and is itself added
 * after LANGUAGE's entries. The variables come through a lookup parameter, so the rules can run on
 * any set of values.
 */
#include "platform/locale_environment.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/text.h"

namespace platform {

std::vector<std::string> environmentLanguages(const EnvironmentLookup& lookup) {
  auto isPlain = [](std::string_view raw) {
    raw = raw.substr(0, raw.find_first_of(".@"));
    return raw == "C" || raw == "POSIX";
  };
  std::vector<std::string> out;
  auto add = [&](const std::string& raw) {
    if (isPlain(raw)) return;
    std::string id = text::localeIdentifier(raw);
    if (text::languageCode(id).empty()) return;
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  const char* messages = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = lookup(name);
    // A variable set to an empty string counts as unset, so the search goes on.
    if (v && *v) {
      messages = v;
      break;
    }
  }
  if (const char* list = lookup("LANGUAGE"); list && *list && messages && !isPlain(messages)) {
    std::string all = list;
    for (std::size_t from = 0; from <= all.size();) {
      std::size_t to = all.find(':', from);
      if (to == std::string::npos) to = all.size();
      add(all.substr(from, to - from));
      from = to + 1;
    }
  }
  if (messages) add(messages);
  return out;
}

std::vector<std::string> environmentLanguages() {
  return environmentLanguages([](const char* name) { return std::getenv(name); });
}

}  // namespace platform
