#pragma once
// The speech engines the user can choose. The preferences, the settings page
// and the command line name them by id; inside the app they are this enum.
// The ids are a stored format: the on-device recogniser stays "apple".

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

enum class SpeechEngine { builtin, whisper, openai, gemini };

namespace speech_engine_ids {
inline constexpr std::array<std::pair<SpeechEngine, std::string_view>, 4> kIds{{
    {SpeechEngine::builtin, "apple"},
    {SpeechEngine::whisper, "whisper"},
    {SpeechEngine::openai, "openai"},
    {SpeechEngine::gemini, "gemini"},
}};
}  // namespace speech_engine_ids

// None for an id that names no engine (the caller picks the fallback).
constexpr std::optional<SpeechEngine> speechEngineFromId(std::string_view id) {
  for (const auto& [engine, known] : speech_engine_ids::kIds) {
    if (known == id) return engine;
  }
  return std::nullopt;
}

constexpr std::string_view idOf(SpeechEngine engine) {
  for (const auto& [known, id] : speech_engine_ids::kIds) {
    if (known == engine) return id;
  }
  return {};
}

// The cloud service a cloud engine sends its audio to, named as its key and
// address are ("openai", "gemini": the engine's own id); none for the engines
// that run on this computer.
inline std::optional<std::string> cloudProvider(SpeechEngine engine) {
  if (engine != SpeechEngine::openai && engine != SpeechEngine::gemini) return std::nullopt;
  return std::string(idOf(engine));
}
