#pragma once
// The catalogue of local Whisper models: the three models we offer, the
// folder their files live in, and whether each one is present and complete.
// Presence is always read from the file system. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace QLWhisper {

// The layout a ggml Whisper file announces in its header, after its magic:
// the fields that tell one model size from another.
struct Architecture {
  int audioState = 0;   // n_audio_state
  int audioLayers = 0;  // n_audio_layer
  int textLayers = 0;   // n_text_layer
  int mels = 0;         // n_mels
  bool operator==(const Architecture&) const = default;
};

struct Model {
  std::string key;
  std::string file;
  std::int64_t bytes;
  std::string label;
  std::string note;
  Architecture architecture;
  std::string sha1;  // of the published file, lower-case hex
};

const std::vector<Model>& models();
inline constexpr const char* defaultModel = "small";

// The catalogue model that suits a computer with `processors` threads and
// `memoryBytes` of RAM: Large v3 Turbo from 8 threads and 16 GB, Small from 4
// threads and 8 GB, otherwise Base. Without an argument: this computer.
std::string recommendedModel(unsigned processors, std::int64_t memoryBytes);
std::string recommendedModel();
// The model with exactly this key (case-sensitive), or none.
const Model* model(const std::string& key);
// "Quillet/models" in the application-support folder; created on first use.
std::filesystem::path dir();
std::filesystem::path path(const Model& model);
// True when the model's file exists with exactly the model's size.
bool isDownloaded(const Model& model);
// What is wrong with `file` as the model, as the rest of a sentence about
// the file ("is damaged: its checksum is not the published one."), or none
// when it is the model: the size, the header (a ggml Whisper file of the
// model's architecture) and the SHA-1 are checked, because whisper.cpp
// trusts what it reads. Reads the whole file: never on the main thread.
std::optional<std::string> problemWithModelFile(const Model& model, const std::filesystem::path& file);
// The SHA-1 of the file in lower-case hex; none when it cannot be read.
std::optional<std::string> sha1HexOfFile(const std::filesystem::path& file);
// The same check before a load, as a sentence for the user that names the
// model and says what to do.
Result<void> checkModelFile(const Model& model, const std::filesystem::path& file);
// One entry per model for the settings screen: key, label, note, bytes,
// downloaded, and while a download runs, downloading and progress.
Json modelStates();
// Removes the model's file and everything that refers to it: its running
// download, what a broken-off download kept for resuming, and the loaded
// context if it holds this model. An unknown key changes nothing. Nothing is
// reported; the next modelStates() shows the outcome.
void deleteModel(const std::string& key);

// Tests: the catalogue every later call uses instead of ours (empty: ours again).
void setModelsForTesting(std::vector<Model> models);

}  // namespace QLWhisper
