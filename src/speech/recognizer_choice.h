#pragma once
// Which on-device model serves the user's languages: the one rule behind
// dictation's lanes and behind files, the command line, live mode and the
// video watcher.
//
// The languages asked for (the speech settings' list, the command line's
// --language, a recording's own locale) come first, then, only when none of
// them has a model, the first of the environment's languages that has one
// (platform::SpeechRecognition::preferredLanguages), then English (en-US).
// A language takes the model of its exact locale, else one of the same
// language in another region (en-US for English, de-DE for German and so on
// when installed, else the first in the platform's order). When no language
// is named at all (nothing asked for, and a C or POSIX locale or none) and
// there is no English model, the first installed model serves. When nothing serves, the failure names the
// languages and the installed models.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/speech_recognizer.h"

namespace RecognizerChoice {

using Recognizers = std::vector<std::shared_ptr<platform::SpeechRecognizer>>;

// The rule itself, on plain lists: the models (installed locale identifiers)
// that serve `wanted` then the `environment`'s languages, at most `max`, most
// wanted first; `usable` says whether a model can run now.
struct Plan {
  std::vector<std::string> models;
  std::vector<std::string> named;  // the languages asked for and the environment's, as identifiers
  bool unusable = false;           // a model was there, but could not run now
  std::string failure;             // the sentence the user reads when `models` is empty
};
Plan plan(const std::vector<std::string>& wanted, const std::vector<std::string>& environment,
          const std::vector<std::string>& installed, std::size_t max,
          const std::function<bool(const std::string& model)>& usable);
// Whether the first model speaks the first language named (true when none is
// named): false when, say, German was asked for and English serves instead.
bool servesFirstLanguage(const Plan& plan);
// "German (de-DE)"; the identifier alone for a language without a name.
std::string describedLanguage(const std::string& id);

// Up to `max` available recognisers, one per model, most wanted first; the
// failure sentence when there is none. Reads the installed models and the
// environment's languages now. Any thread.
Result<Recognizers> recognizers(const std::vector<std::string>& wanted, std::size_t max);
// The most wanted one.
Result<std::shared_ptr<platform::SpeechRecognizer>> recognizer(const std::vector<std::string>& wanted);

}  // namespace RecognizerChoice
