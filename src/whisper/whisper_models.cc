#include "whisper/whisper_models.h"

#include <fstream>

#include "base/paths.h"
#include "whisper/whisper_downloader.h"
#include "whisper/whisper_transcriber.h"

namespace fs = std::filesystem;

namespace QLWhisper {

const std::vector<Model>& models() {
  static const std::vector<Model> all{
      {"base", "ggml-base.bin", 147951465, "Base", "148 MB. Fast; fine for clear English, weak on Turkish and names."},
      {"small", "ggml-small.bin", 487601967, "Small", "488 MB. Clearly better across languages, still quick."},
      {"turbo", "ggml-large-v3-turbo-q5_0.bin", 574041195, "Large v3 Turbo",
       "574 MB. The best, Turkish included. Wants a recent computer with a fast processor or a GPU."},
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
    if (fs::create_directories(folder, ec)) {
      // The models can always be fetched again: the cache-directory tag keeps
      // them out of backups made with tools that honour it (tar, borg, restic).
      std::ofstream tag(folder / "CACHEDIR.TAG");
      tag << "Signature: 8a477f597d28d172789f06886806bc55\n"
             "# Quillet's downloaded Whisper models; they can be downloaded again.\n";
    }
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
  auto& downloads = Downloader::shared();
  for (const auto& m : models()) {
    Json state{
        {"key", m.key}, {"label", m.label}, {"note", m.note}, {"bytes", m.bytes}, {"downloaded", isDownloaded(m)}};
    if (auto fraction = downloads.progress(m.key)) {
      state["downloading"] = true;
      state["progress"] = *fraction;
    }
    states.push_back(std::move(state));
  }
  return states;
}

void deleteModel(const std::string& key) {
  const Model* m = model(key);
  if (!m) return;
  auto& downloads = Downloader::shared();
  downloads.cancel(key);
  downloads.forgetResume(key);
  // On the whisper queue, so it never pulls the model from under a running transcription.
  unloadIfLoaded(key);
  std::error_code ec;
  fs::remove(path(*m), ec);
}

}  // namespace QLWhisper
