/*
 * Matches the user's languages to installed speech models and turns the chosen models into
 * recognisers. plan holds the whole decision and works on plain lists; it asks about a model's
 * readiness through a callback. recognizers feeds it the platform's lists, and its callback also
 * creates the recognisers, so the ones that passed the check are the ones handed out. A plan
 * without models carries the sentence that becomes the error.
 */
#include "speech/recognizer_choice.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/text.h"

namespace RecognizerChoice {
namespace {

// en_US and en-US both become en-us.
std::string normalised(const std::string& id) { return text::lowercased(text::localeIdentifier(id)); }

// The installed model for locale `id`: the same locale, else the same
// language in its main region, else in the first region installed.
std::optional<std::string> modelFor(const std::string& id, const std::vector<std::string>& installed) {
  // With en-AU and en-US installed, en-GB has no exact match; en-AU is remembered as the first
  // English model, but the loop goes on and returns en-US as the main region. With en-AU alone,
  // the loop runs out and en-AU is returned.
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

Plan plan(const std::vector<std::string>& wanted, const std::vector<std::string>& environment,
          const std::vector<std::string>& installed, std::size_t max,
          const std::function<bool(const std::string& model)>& usable) {
  Plan out;
  auto take = [&](const std::string& model) {
    // Two languages can lead to one model: en-GB and en-AU may both end at en-US, which must fill
    // one place and not two.
    if (std::find(out.models.begin(), out.models.end(), model) != out.models.end()) return;
    if (!usable(model)) {
      out.unusable = true;
      return;
    }
    out.models.push_back(model);
  };
  auto serve = [&](const std::vector<std::string>& languages, std::size_t upTo) {
    for (const auto& language : languages) {
      // The limit is checked before a language is named, so languages after the last free place do
      // not appear in `named`. A language without a model does, because the failure sentence has
      // to mention it.
      if (out.models.size() >= upTo) return;
      if (text::languageCode(language).empty()) continue;  // "", "-": no language
      const std::string id = text::localeIdentifier(language);
      if (std::none_of(out.named.begin(), out.named.end(),
                       [&](const auto& n) { return normalised(n) == normalised(id); }))
        out.named.push_back(id);
      if (auto model = modelFor(id, installed)) take(*model);
    }
  };

  serve(wanted, max);
  // The environment and the installed models give one recogniser at most.
  const std::size_t one = std::min<std::size_t>(max, 1);
  if (out.models.empty()) serve(environment, one);
  // Then English, the model nearly every system has (not counted as a
  // language the user named), unless a language's own model is only
  // unavailable for now.
  if (out.models.empty() && !out.unusable && one > 0) {
    if (auto english = modelFor("en-US", installed)) take(*english);
  }
  // With no language to go by, the installed models are tried in the platform's order until one is
  // usable.
  if (out.models.empty() && out.named.empty()) {
    for (auto model = installed.begin(); model != installed.end() && out.models.size() < one; ++model) take(*model);
  }
  if (!out.models.empty()) return out;

  // This comes first because a model was found: saying that none is installed for the language
  // would be wrong.
  if (out.unusable) {
    out.failure = "On-device speech recognition is not available for this language right now.";
  } else if (installed.empty()) {
    out.failure = "On-device speech recognition has no model installed (sudo apt install pocketsphinx-en-us).";
  } else {
    // With a `max` of at least 1, `named` has an entry here: without one, the loop over the
    // installed models would have taken a model or set `unusable`.
    std::vector<std::string> languages;
    for (const auto& id : out.named) languages.push_back(described(id));
    out.failure = "On-device speech recognition has no model for " + joined(languages, " or ") +
                  "; installed: " + joined(installed, ", ") + ".";
  }
  return out;
}

bool servesFirstLanguage(const Plan& plan) {
  // Regions do not count: en-US serving en-GB is true, while en-US serving de-DE is false. A plan
  // without models also gives true, which keeps front() off an empty list.
  return plan.named.empty() || plan.models.empty() ||
         text::languageCode(normalised(plan.models.front())) == text::languageCode(normalised(plan.named.front()));
}

std::string describedLanguage(const std::string& id) { return described(text::localeIdentifier(id)); }

Result<Recognizers> recognizers(const std::vector<std::string>& wanted, std::size_t max) {
  auto& recognition = platform::SpeechRecognition::shared();
  std::map<std::string, std::shared_ptr<platform::SpeechRecognizer>> made;
  const Plan chosen = plan(wanted, recognition.preferredLanguages(), recognition.supportedLocales(), max,
                           [&](const std::string& model) {
                             // A model enters the plan only after this returns true, so `made` has
                             // a recogniser for each chosen model when the list is built below.
                             auto recognizer = recognition.recognizer(model);
                             if (!recognizer || !recognizer->isAvailable()) return false;
                             made[model] = std::move(recognizer);
                             return true;
                           });
  if (chosen.models.empty()) return Result<Recognizers>::failure(chosen.failure);
  Recognizers out;
  for (const auto& model : chosen.models) out.push_back(made[model]);
  return out;
}

Result<std::shared_ptr<platform::SpeechRecognizer>> recognizer(const std::vector<std::string>& wanted) {
  auto chosen = recognizers(wanted, 1);
  if (!chosen) return chosen.error();
  // A successful result holds at least one recogniser, so front() is valid.
  return chosen.value().front();
}

}  // namespace RecognizerChoice
