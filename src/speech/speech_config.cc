/*
 * Reads and writes the speech settings, with ordinary choices in the preferences and service keys
 * in the credential store. Values are mostly checked when read, so an unknown engine or model id
 * in the preferences turns into a default instead of reaching the caller. Nothing is cached here:
 * each getter asks its store again. snapshot gathers the values for the settings screen and can
 * take key hints read earlier, which spares it the credential store.
 */
#include "speech/speech_config.h"

#include <algorithm>
#include <cstdio>

#include "base/preferences.h"
#include "base/text.h"
#include "platform/credential_store.h"
#include "whisper/whisper_models.h"

namespace QLSpeechConfig {
namespace {

Preferences& prefs() { return Preferences::shared(); }

// The credential store's account name and the older preference key are the same.
std::string account(const std::string& provider) { return "speechKey." + provider; }

}  // namespace

SpeechEngine engine() {
  auto stored = prefs().string("speechEngine");
  return stored ? speechEngineFromId(*stored).value_or(SpeechEngine::builtin) : SpeechEngine::builtin;
}

void setEngine(SpeechEngine engine) { prefs().set("speechEngine", std::string(idOf(engine))); }

std::vector<std::string> locales() {
  // A stored list wins over the single older value even when it is empty, so clearing the list
  // does not bring the old language back.
  if (auto list = prefs().strings("speechLocales")) {
    if (list->size() > maxLocales) list->resize(maxLocales);
    return *list;
  }
  if (auto single = prefs().string("speechLocale"); single && !single->empty()) return {*single};
  return {};
}

void setLocales(const std::vector<std::string>& wanted) {
  std::vector<std::string> kept;
  std::vector<std::string> seen;
  for (const auto& id : wanted) {
    if (id.empty()) continue;
    // Case is folded for the comparison alone: en-US, en-us, de-DE is stored as en-US, de-DE.
    // Separators are not folded, so en_US and en-US count as two entries.
    std::string folded = text::lowercased(id);
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    seen.push_back(folded);
    kept.push_back(id);
    if (kept.size() == maxLocales) break;
  }
  prefs().set("speechLocales", kept);
  prefs().remove("speechLocale");
}

std::string whisperModel() {
  auto stored = prefs().string("speechWhisperModel");
  // A stored id that the model table does not know falls back to the default; setWhisperModel
  // itself stores any id.
  if (stored && QLWhisper::model(*stored)) return *stored;
  return QLWhisper::defaultModel;
}

void setWhisperModel(const std::string& key) { prefs().set("speechWhisperModel", key); }

bool isBatch(SpeechEngine engine) { return engine != SpeechEngine::builtin; }

std::optional<std::string> key(const std::string& provider) { return platform::readSecret(account(provider)); }

bool setKey(const std::string& provider, const std::string& value) {
  auto& store = platform::CredentialStore::shared();
  std::string trimmed = text::trimmed(value);
  // The copy in the preferences goes first, whether the key is being replaced or deleted, so it
  // cannot outlive the change.
  prefs().remove(account(provider));
  if (trimmed.empty()) {
    store.remove(account(provider));
    return true;
  }
  if (auto written = store.write(account(provider), trimmed); !written) {
    // Leave no older key behind that would be used instead of the new one.
    store.remove(account(provider));
    std::fprintf(stderr, "Quillet: could not store the %s key: %s\n", provider.c_str(),
                 written.error().message.c_str());
    return false;
  }
  return true;
}

std::string keyHint(const std::string& provider) {
  auto stored = key(provider);
  if (!stored) return "";
  // The hint below shows seven characters, which would give away nearly all of a key this short. A
  // key abcdefghijkl reads abc…ijkl.
  if (text::graphemeCount(*stored) <= 8) return "set";
  return text::graphemePrefix(*stored, 3) + "…" + text::graphemeSuffix(*stored, 4);
}

namespace {
const char* addressKey(const std::string& provider) {
  // Any provider other than gemini gets the OpenAI preference.
  return provider == "gemini" ? kGeminiAddressKey : kOpenAIAddressKey;
}
}  // namespace

std::string serviceAddress(const std::string& provider) { return prefs().string(addressKey(provider)).value_or(""); }

void setServiceAddress(const std::string& provider, const std::string& address) {
  const std::string trimmed = text::trimmed(address);
  // Removing the entry makes serviceAddress return an empty string, which stands for the public
  // service.
  if (trimmed.empty()) {
    prefs().remove(addressKey(provider));
  } else {
    prefs().set(addressKey(provider), trimmed);
  }
}

Json keyHints() { return Json{{"openai", keyHint("openai")}, {"gemini", keyHint("gemini")}}; }

Json snapshot() { return snapshot(keyHints()); }

Json snapshot(const Json& keyHints) {
  return Json{
      {"engine", std::string(idOf(engine()))},
      {"locales", locales()},
      // Settings suggests Whisper only to someone who has never picked an engine.
      {"engineChosen", prefs().string("speechEngine").has_value()},
      {"whisperModel", whisperModel()},
      {"recommendedModel", QLWhisper::recommendedModel()},
      {"models", QLWhisper::modelStates()},
      {"keys", keyHints},
  };
}

}  // namespace QLSpeechConfig
