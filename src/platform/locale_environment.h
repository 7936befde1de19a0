#pragma once
// The user's languages as the locale environment names them. Any thread.

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Reads one environment variable; null when unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Most wanted first, as locale identifiers ("de_AT.UTF-8" → "de-AT"):
// LANGUAGE's list, which counts only when a real locale is selected (as in
// gettext), then the messages locale, the first set of LC_ALL, LC_MESSAGES
// and LANG. C and POSIX (with any encoding) name no language, so under them,
// or with nothing set, the list is empty.
std::vector<std::string> environmentLanguages(const EnvironmentLookup& lookup);
// The same from this process's environment.
std::vector<std::string> environmentLanguages();

}  // namespace platform
