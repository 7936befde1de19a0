#include "speech/recognizer_choice.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace RecognizerChoice {
namespace {

// en_US and en-US both become en-us.
std::string normalised(const std::string& id) { return text::lowercased(text::localeIdentifier(id)); }

// The installed model for locale `id`: the same locale, else the same
// language in its main region, else in the first region installed.
std::optional<std::string> modelFor(const std::string& id, const std::vector<std::string>& installed) {
  const std::string n = normalised(id);
  auto exact = std::find_if(installed.begin(), installed.end(), [&](const auto& s) { return normalised(s) == n; });
  if (exact != installed.end()) return *exact;
  const std::string lang = text::languageCode(n);
  const std::string mainRegion = lang == "en" ? "en-us" : lang + "-" + lang;
  std::optional<std::string> first;
  for (const auto& s : installed) {
    const std::string ns = normalised(s);
    if (text::languageCode(ns) != lang) continue;
    if (ns == mainRegion) return s;
    if (!first) first = s;
  }
  return first;
}

// "German (de-DE)", or the identifier alone for a language without a name.
std::string described(const std::string& id) {
  const std::string name = text::languageName(id);
  return name.empty() ? id : name + " (" + id + ")";
}

// "a", "a or b", "a, b or c".
std::string joined(const std::vector<std::string>& items, const std::string& last) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? last : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

Result<Recognizers> recognizers(const std::vector<std::string>& wanted, std::size_t max) {
  auto& recognition = platform::SpeechRecognition::shared();
  const auto installed = recognition.supportedLocales();
  Recognizers chosen;
  std::vector<std::string> chosenModels;
  std::vector<std::string> named;  // the languages asked for and the environment's, as identifiers
  bool unusable = false;           // a model was there, but its recogniser is not available now

  auto take = [&](const std::string& model) {
    if (std::find(chosenModels.begin(), chosenModels.end(), model) != chosenModels.end()) return;
    auto recognizer = recognition.recognizer(model);
    if (!recognizer || !recognizer->isAvailable()) {
      unusable = true;
      return;
    }
    chosenModels.push_back(model);
    chosen.push_back(std::move(recognizer));
  };
  auto serve = [&](const std::vector<std::string>& languages, std::size_t upTo) {
    for (const auto& language : languages) {
      if (chosen.size() >= upTo) return;
      if (text::languageCode(language).empty()) continue;  // "", "-": no language
      const std::string id = text::localeIdentifier(language);
      if (std::none_of(named.begin(), named.end(), [&](const auto& n) { return normalised(n) == normalised(id); }))
        named.push_back(id);
      if (auto model = modelFor(id, installed)) take(*model);
    }
  };

  serve(wanted, max);
  // The environment and the installed models give one recogniser at most.
  const std::size_t one = std::min<std::size_t>(max, 1);
  if (chosen.empty()) serve(recognition.preferredLanguages(), one);
  // Then English, the model nearly every system has (not counted as a
  // language the user named), unless a language's own model is only
  // unavailable for now.
  if (chosen.empty() && !unusable && one > 0) {
    if (auto english = modelFor("en-US", installed)) take(*english);
  }
  if (chosen.empty() && named.empty()) {
    for (auto model = installed.begin(); model != installed.end() && chosen.size() < one; ++model) take(*model);
  }
  if (!chosen.empty()) return chosen;

  if (unusable)
    return Result<Recognizers>::failure("On-device speech recognition is not available for this language right now.");
  if (installed.empty()) {
    return Result<Recognizers>::failure(
        "On-device speech recognition has no model installed (sudo apt install pocketsphinx-en-us).");
  }
  std::vector<std::string> languages;
  for (const auto& id : named) languages.push_back(described(id));
  return Result<Recognizers>::failure("On-device speech recognition has no model for " + joined(languages, " or ") +
                                      "; installed: " + joined(installed, ", ") + ".");
}

Result<std::shared_ptr<platform::SpeechRecognizer>> recognizer(const std::vector<std::string>& wanted) {
  auto chosen = recognizers(wanted, 1);
  if (!chosen) return chosen.error();
  return chosen.value().front();
}

}  // namespace RecognizerChoice
