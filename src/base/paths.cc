#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace paths {
namespace {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// XDG says a relative value is invalid and must be ignored.
std::filesystem::path xdg(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  return home() / fallback;
}

}  // namespace

std::filesystem::path configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }
std::filesystem::path applicationSupport() { return dataHome() / "Quillet"; }
std::filesystem::path preferencesFile() { return configHome() / "Quillet" / "preferences.json"; }

}  // namespace paths
