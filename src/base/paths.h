#pragma once
// Where the app keeps its files, following the XDG base directories.

#include <filesystem>
#include <string>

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

// Writes `data` to `temporary`, then renames it over `file`, so a reader sees
// the old contents or the new, never a part. `durable` also syncs the data to
// disk before the rename. On failure (errno says why) the temporary file is
// removed and false returned.
bool replaceFile(const std::filesystem::path& file, const std::filesystem::path& temporary, const std::string& data,
                 bool durable);

}  // namespace paths
