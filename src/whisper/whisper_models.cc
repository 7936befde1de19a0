#include "whisper/whisper_models.h"

#include "base/paths.h"

namespace fs = std::filesystem;

namespace QLWhisper {

const std::vector<Model>& models() {
  static const std::vector<Model> all{
      {"base", "ggml-base.bin", 147951465, "Base", "148 MB. Fast; fine for clear English, weak on Turkish and names."},
      {"small", "ggml-small.bin", 487601967, "Small", "488 MB. Clearly better across languages, still quick."},
      {"turbo", "ggml-large-v3-turbo-q5_0.bin", 574041195, "Large v3 Turbo",
       "574 MB. The best, Turkish included. Wants a recent device (iPhone 13 or newer)."},
  };
  return all;
}

const Model* model(const std::string& key) {
  for (const auto& m : models()) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

fs::path dir() {
  fs::path folder = paths::applicationSupport() / "models";
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    // Two first uses may race; the loser's failure does not matter.
    fs::create_directories(folder, ec);
  }
  return folder;
}

fs::path path(const Model& model) { return dir() / model.file; }

bool isDownloaded(const Model& model) {
  std::error_code ec;
  auto size = fs::file_size(path(model), ec);
  return !ec && static_cast<std::int64_t>(size) == model.bytes;
}

Json modelStates() {
  Json states = Json::array();
  for (const auto& m : models()) {
    states.push_back(Json{{"key", m.key},
                          {"label", m.label},
                          {"note", m.note},
                          {"bytes", m.bytes},
                          {"downloaded", isDownloaded(m)}});
  }
  return states;
}

}  // namespace QLWhisper
