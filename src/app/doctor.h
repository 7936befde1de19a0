#pragma once
// `quillet --doctor` and the settings screen's System report: what the
// desktop offers Quillet, one line per check with a fix for what is missing.
// The desktop is probed by platform/linux (desktop_probe.cc); this file turns
// what was found into the report, so the wording and verdicts are testable
// without a desktop.

#include <string>
#include <vector>

#include "base/json.h"
#include "platform/desktop_facts.h"
#include "speech/engine_id.h"

namespace doctor {

enum class Status { ok, warning, problem };

struct Check {
  std::string name;
  Status status = Status::ok;
  std::string detail;
  std::string fix;  // empty when nothing needs doing
};

using DesktopFacts = platform::DesktopFacts;

// What this build and the user's settings say.
struct AppFacts {
  SpeechEngine engine = SpeechEngine::builtin;
  std::vector<std::string> speechLanguages;  // the speech settings' languages, most wanted first
  bool whisperBuilt = false;
  std::string whisperVersion;  // the whisper.cpp release built in, e.g. "1.9.3"
  std::string whisperModel;
  bool whisperModelDownloaded = false;
  bool openAIKey = false;
  bool geminiKey = false;
  std::string preferencesError;     // "" when the file reads (or does not exist yet)
  bool preferencesDamaged = false;  // it reads, but is not a JSON object
  bool preferencesExist = false;
  bool openAtLogin = false;
};

struct Report {
  std::vector<Check> checks;
  // Whether a dictation can be recorded, recognised and delivered (at least
  // by copying): the exit status of --doctor is 0 exactly then.
  bool dictationCanWork = false;
};

Report evaluate(const DesktopFacts& desktop, const AppFacts& app);

// The settings and build half of the facts, from the shared services
// (preferences, credential store, Whisper), all but openAtLogin, which the
// login item answers on the main thread. Not on the main thread: it reads
// the keyring.
AppFacts appFacts();

// One line per check ("[ok] Name: detail"), fixes indented below, and a
// closing verdict.
std::string format(const Report& report);
// {ok, checks: [{name, status, detail, fix}]} for the settings screen.
Json toJson(const Report& report);

}  // namespace doctor
