#pragma once
// The "qlapp" URL scheme: serves the web interface's files from one folder
// (the "www" folder of the installed resources) to our web views, and
// nothing outside it. Every answer is produced at once from the file on
// disk. Main thread (the web views ask there); holds no state besides the
// folder.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/web_view.h"

class LocalScheme {
 public:
  static constexpr const char* kScheme = "qlapp";
  // The failure code of every request we cannot answer with a file: the
  // URL-loading error "file does not exist".
  static constexpr int kFileDoesNotExist = -1100;

  // `root` is the folder served; it must exist.
  explicit LocalScheme(const std::filesystem::path& root);

  // Status 200 with the file's bytes, "Content-Type" by extension and
  // "Cache-Control: no-cache"; otherwise a failure with kFileDoesNotExist.
  // The host, query and fragment of `url` are ignored; a path that leaves the
  // folder (through "..", percent-encoded or not, or a symbolic link) counts
  // as missing.
  platform::SchemeReply answer(const std::string& url) const;

  // Content-Type for a file extension, compared case-insensitively.
  static std::string mime(const std::string& extension);
  // The percent-decoded path of `url` relative to the folder ("index.html"
  // for an empty path or "/"); none when the path cannot be decoded or holds
  // a NUL byte.
  static std::optional<std::string> relativePath(const std::string& url);

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};
