// The desktop and speech settings read from a preferences file as found on
// disk (shortcuts, flags, port, folders, engine, locales, model), each by
// its own rules.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fakes/fake_services.h"
#include "speech/speech_config.h"
#include "triggers/desktop_settings.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FakeServices services;
  static const fs::path folder = fs::temp_directory_path() / ("quillet-fuzz-settings-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "preferences.json";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Preferences::setShared(std::make_shared<Preferences>(file));
  DesktopSettings::snapshot(false, false, !DesktopSettings::obsPassword().empty());
  DesktopSettings::recordHotkey().label();
  DesktopSettings::editorHotkey().label();
  const int port = DesktopSettings::obsPort();
  if (port < 1) __builtin_trap();
  QLSpeechConfig::snapshot();
  return 0;
}
