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

namespace QLWhisper {

struct Model {
  std::string key;
  std::string file;
  std::int64_t bytes;
  std::string label;
  std::string note;
};

const std::vector<Model>& models();
inline constexpr const char* defaultModel = "small";

// The model with exactly this key (case-sensitive), or none.
const Model* model(const std::string& key);
// "Quillet/models" in the application-support folder; created on first use.
std::filesystem::path dir();
std::filesystem::path path(const Model& model);
// True when the model's file exists with exactly the model's size.
bool isDownloaded(const Model& model);
// One entry per model for the settings screen: key, label, note, bytes,
// downloaded, and while a download runs, downloading and progress.
Json modelStates();
// Removes the model's file and everything that refers to it: its running
// download, what a broken-off download kept for resuming, and the loaded
// context if it holds this model. An unknown key changes nothing. Nothing is
// reported; the next modelStates() shows the outcome.
void deleteModel(const std::string& key);

}  // namespace QLWhisper
