#include "ui/local_scheme.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ui/links.h"

namespace fs = std::filesystem;

namespace {

// Our files are small; anything larger is not one of them.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A NUL, raw or encoded, would cut the path short in the file system calls.
    if (in[i] == '\0') return std::nullopt;
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return std::nullopt;
    int high = hexValue(in[i + 1]);
    int low = hexValue(in[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    out += decoded;
    i += 2;
  }
  return out;
}

// Whether `path` lies below `folder` (both absolute and in normal form).
bool inside(const fs::path& path, const fs::path& folder) {
  const std::string prefix = folder.string() + "/";
  const std::string candidate = path.string();
  return candidate.size() > prefix.size() && candidate.compare(0, prefix.size(), prefix) == 0;
}

platform::SchemeReply notFound() {
  platform::SchemeReply reply;
  reply.status = 0;
  reply.errorCode = LocalScheme::kFileDoesNotExist;
  return reply;
}

}  // namespace

LocalScheme::LocalScheme(const fs::path& root) {
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec);
  root_ = (ec ? root : absolute).lexically_normal();
  // "www/" normalises to "www/" with an empty last part; the prefix test wants none.
  if (!root_.has_filename() && root_.has_parent_path() && root_ != root_.root_path()) root_ = root_.parent_path();
}

std::string LocalScheme::mime(const std::string& extension) {
  std::string ext = extension;
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<std::string> LocalScheme::relativePath(const std::string& url) {
  auto path = percentDecoded(links::splitUrl(url).path);  // the host does not matter
  if (!path) return std::nullopt;
  if (path->empty() || *path == "/") return "index.html";
  if (path->front() == '/') path->erase(0, 1);
  return path;
}

platform::SchemeReply LocalScheme::answer(const std::string& url) const {
  auto relative = relativePath(url);
  if (!relative) return notFound();
  // Lexical confinement first: "..", plain or decoded from %2e%2e, never climbs out.
  const fs::path candidate = (root_ / fs::path(*relative)).lexically_normal();
  if (!inside(candidate, root_)) return notFound();
  // Then the file the path really names: a symbolic link may not lead out either.
  std::error_code ec;
  const fs::path realRoot = fs::canonical(root_, ec);
  if (ec) return notFound();
  const fs::path real = fs::canonical(candidate, ec);
  if (ec || !inside(real, realRoot)) return notFound();
  if (!fs::is_regular_file(real, ec) || ec) return notFound();
  const auto size = fs::file_size(real, ec);
  if (ec || size > kMaxFileBytes) return notFound();

  std::ifstream in(real, std::ios::binary);
  if (!in) return notFound();
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return notFound();

  platform::SchemeReply reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", mime(candidate.extension().string())}, {"Cache-Control", "no-cache"}};
  reply.body = std::move(body);
  return reply;
}
