#pragma once
// Where the built web interface (index.html, tray.html and their scripts)
// is found. Any thread.

#include <filesystem>
#include <optional>

namespace web_resources {

// The "www" folder, looked up in this order; the first that holds index.html wins:
//  1. <folder of the executable>/../share/quillet/www: an installed copy that
//     moved together with its executable (a relocated prefix);
//  2. `installed`: <install prefix>/share/quillet/www as configured at build time;
//  3. `buildTree`: the build tree's bundle (${CMAKE_BINARY_DIR}/www), used only
//     when the executable itself lies inside that build tree, so an installed
//     app never serves a developer's working copy.
// None when no candidate holds the page.
std::optional<std::filesystem::path> findWebFolder(const std::filesystem::path& executable,
                                                   const std::filesystem::path& installed,
                                                   const std::filesystem::path& buildTree);

// findWebFolder with the folders this build was configured with.
std::optional<std::filesystem::path> webFolder(const std::filesystem::path& executable);

}  // namespace web_resources
