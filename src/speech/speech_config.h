#pragma once
// The speech settings: engine, languages, Whisper model and the cloud service
// keys. Every reader gets a validated value. Keys live in the secure
// credential store only. Any thread.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "speech/engine_id.h"

namespace QLSpeechConfig {

inline constexpr std::size_t maxLocales = 3;

// The on-device recogniser when nothing, or no engine's id, is stored.
SpeechEngine engine();
void setEngine(SpeechEngine engine);
std::vector<std::string> locales();
// De-duplicates case-insensitively (first spelling wins), drops empty
// entries, keeps the first three.
void setLocales(const std::vector<std::string>& locales);
std::string whisperModel();
void setWhisperModel(const std::string& key);

// Every engine but the on-device recogniser takes whole recordings.
bool isBatch(SpeechEngine engine);
// The stored key of "openai" or "gemini", none when missing or empty.
std::optional<std::string> key(const std::string& provider);
// Stores the trimmed value, or deletes the key when nothing is left.
// False when the credential store could not take it (the key is then unset).
bool setKey(const std::string& provider, const std::string& value);
// "" without a key, "set" for a short key, else first 3 + "…" + last 4.
std::string keyHint(const std::string& provider);

// The base address the user gave for a service ("openai" or "gemini"), as
// typed; "" means the public service. The cloud clients decide what a usable
// address is.
inline constexpr const char* kOpenAIAddressKey = "openAIBaseURL";
inline constexpr const char* kGeminiAddressKey = "geminiBaseURL";
std::string serviceAddress(const std::string& provider);
// Stores the trimmed value; an empty one brings the public service back.
void setServiceAddress(const std::string& provider, const std::string& address);

// "openai" and "gemini" -> keyHint: the part of the snapshot that asks the
// credential store (a round trip to the keyring, so not on the main thread).
Json keyHints();
// engine, engineChosen, locales, whisperModel, recommendedModel, models, keys:
// what the settings screen shows.
Json snapshot();
// The same with the key hints already read.
Json snapshot(const Json& keyHints);

}  // namespace QLSpeechConfig
