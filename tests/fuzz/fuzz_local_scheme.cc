// qlapp URLs as the web view asks for them: the path is decoded and confined
// to a small www folder next to a file that must stay out of reach.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/local_scheme.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = [] {
    fs::path root = fs::temp_directory_path() / ("quillet-fuzz-scheme-" + std::to_string(::getpid()));
    fs::create_directories(root / "www" / "sub");
    std::ofstream(root / "secret.txt") << "SECRET";
    std::ofstream(root / "www" / "index.html") << "<p>editor</p>";
    std::ofstream(root / "www" / "sub" / "page.html") << "page";
    return root;
  }();
  static const LocalScheme scheme(folder / "www");
  const std::string url(reinterpret_cast<const char*>(data), size);
  if (auto path = LocalScheme::relativePath(url); path && path->find('\0') != std::string::npos) __builtin_trap();
  platform::SchemeReply reply = scheme.answer(url);
  if (!reply.failed() && reply.body != "<p>editor</p>" && reply.body != "page") __builtin_trap();
  return 0;
}
