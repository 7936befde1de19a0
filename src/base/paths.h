#pragma once
// Where the app keeps its files, following the XDG base directories.

#include <filesystem>

namespace paths {

// $XDG_CONFIG_HOME or ~/.config
std::filesystem::path configHome();
// $XDG_DATA_HOME or ~/.local/share: the application-support folder's parent.
std::filesystem::path dataHome();
// $XDG_CACHE_HOME or ~/.cache
std::filesystem::path cacheHome();
// dataHome()/Quillet
std::filesystem::path applicationSupport();
// configHome()/Quillet/preferences.json
std::filesystem::path preferencesFile();

}  // namespace paths
