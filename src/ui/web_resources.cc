/*
 * Chooses the folder that holds the web interface by testing candidate paths on disk in a fixed
 * order.
 */
#include "ui/web_resources.h"

#include <system_error>

namespace fs = std::filesystem;

namespace web_resources {
namespace {

// An empty path is refused first, or the test would look for index.html in the working directory.
// The error code makes an unreadable folder count as a miss instead of throwing.
bool holdsPage(const fs::path& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_regular_file(folder / "index.html", ec);
}

// Compares path text without resolving links: /b/src against /b gives "src", while /c gives "../c"
// and is outside.
bool within(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::optional<fs::path> findWebFolder(const fs::path& executable, const fs::path& installed,
                                      const fs::path& buildTree) {
  const fs::path exeDir = executable.parent_path();
  if (fs::path relocated = (exeDir / ".." / "share" / "quillet" / "www").lexically_normal(); holdsPage(relocated)) {
    return relocated;
  }
  if (holdsPage(installed)) return installed;
  if (!buildTree.empty() && within(exeDir, buildTree.parent_path()) && holdsPage(buildTree)) return buildTree;
  return std::nullopt;
}

// QUILLET_INSTALLED_WWW and QUILLET_BUILD_WWW come from CMake (src/CMakeLists.txt).
std::optional<fs::path> webFolder(const fs::path& executable) {
  return findWebFolder(executable, QUILLET_INSTALLED_WWW, QUILLET_BUILD_WWW);
}

}  // namespace web_resources
