/*
 * Resolves the per-user directories from the environment, with fallbacks under the home directory,
 * and replaces whole files through a temporary one. The directory functions only build paths and
 * create nothing on disk.
 */
#include "base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace paths {
namespace {

std::filesystem::path home() {
  // An empty HOME counts as unset; the password database is asked next.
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

bool replaceFile(const std::filesystem::path& file, const std::filesystem::path& temporary, const std::string& data,
                 bool durable) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  // write may take fewer bytes than asked, so each round resumes at `done`. An interrupted call is
  // retried; a return of zero counts as failure.
  for (std::size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (durable) ok = ok && ::fsync(fd) == 0;
  // close comes first in the condition so that it also runs after a failed write or sync.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) {
    // unlink may change errno, and the caller needs the error of the step that failed.
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
  }
  return ok;
}

}  // namespace paths
