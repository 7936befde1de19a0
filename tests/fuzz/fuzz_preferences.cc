// The preferences file as found on disk: read, typed reads, one write back.
// A damaged file is moved aside; the folder is emptied after every input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/preferences.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = fs::temp_directory_path() / ("quillet-fuzz-prefs-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "preferences.json";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  {
    Preferences prefs(file);
    for (const char* key : {"speechEngine", "speechLocales", "controlTaps", "hotkeyRecord", "a"}) {
      prefs.value(key);
      prefs.string(key);
      prefs.boolean(key);
      prefs.strings(key);
    }
    prefs.set("speechEngine", "whisper");
  }
  Preferences again(file);
  if (again.string("speechEngine") != "whisper") __builtin_trap();
  return 0;
}
