/*
 * Answers the editor page's calls by checking the JSON arguments, handing the work to the speech
 * engine, settings, model downloader, draft journal or system services, and replying. Most
 * settings calls end in resolveSpeechSnapshot(), so the page receives the settings as they stand
 * after its change. Keyring access is moved off the main thread, and those answers come back
 * through the main queue. Replies made from engine and journal callbacks are sent directly from
 * the callback.
 */
#include "ui/editor_calls.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "base/notification_center.h"
#include "cloud/cloud_service.h"
#include "platform/system_services.h"
#include "speech/speech_config.h"
#include "ui/draft_journal.h"
#include "ui/links.h"
#include "whisper/whisper_downloader.h"
#include "whisper/whisper_models.h"
#include "whisper/whisper_transcriber.h"

namespace {

// A missing key and a value of another type both give an empty string, so callers cannot tell
// these cases from text that really is empty.
std::string stringArg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The key hints come from the credential store, a round trip to the keyring
// that may take a while: they are read on the secrets queue (after `first`,
// a keyring write, when given) and the page is answered from the main thread
// with the rest of the settings read there.
void resolveSpeechSnapshot(const CallReply& reply, std::function<void()> first = {}) {
  // Only `resolve` is captured, as this path has no failure answer. `first` runs in the same task
  // ahead of the hints, so a key just written shows up in the answer.
  dispatch::secrets().async([resolve = reply.resolve, first = std::move(first)] {
    if (first) first();
    Json hints = QLSpeechConfig::keyHints();
    dispatch::main().async([resolve, hints = std::move(hints)] {
      Json snapshot = QLSpeechConfig::snapshot(hints);
      snapshot["whisperAvailable"] = QLWhisper::available();
      snapshot["addresses"] = {{"openai", QLSpeechConfig::serviceAddress("openai")},
                               {"gemini", QLSpeechConfig::serviceAddress("gemini")}};
      resolve(snapshot);
    });
  });
}

}  // namespace

void EditorCalls::start(const Json& args, const CallReply& reply) {
  std::optional<std::string> locale;
  // A locale that is missing or not a string is passed to the engine as none, not as an empty
  // string.
  if (auto it = args.find("locale"); it != args.end() && it->is_string()) locale = it->get<std::string>();
  engine_->start(locale, [reply](const QLSpeechEngine::StartResult& result) {
    if (result.failure) {
      reply.reject(result.failure->code, result.failure->message);
    } else {
      reply.resolve(Json{{"locale", result.description}});
    }
  });
}

void EditorCalls::stop(const Json&, const CallReply& reply) {
  engine_->stop(
      [reply](const std::string& text, const std::optional<std::string>& error, const std::filesystem::path&) {
        // A failure is resolved, not rejected, so that text recognised before the error still
        // reaches the page. An empty "error" means there was none.
        reply.resolve(Json{{"text", text}, {"error", error.value_or("")}});
      });
}

void EditorCalls::cancel(const Json&, const CallReply& reply) {
  engine_->cancel();
  reply.resolve(Json::object());
}

void EditorCalls::checkPermissions(const Json&, const CallReply& reply) {
  auto state = QLSpeechEngine::permissionState();
  reply.resolve(Json{{"speech", state.speech}, {"microphone", state.microphone}});
}

void EditorCalls::requestPermissions(const Json&, const CallReply& reply) {
  QLSpeechEngine::requestPermissions([reply](const std::string& speech, const std::string& microphone) {
    reply.resolve(Json{{"speech", speech}, {"microphone", microphone}});
  });
}

void EditorCalls::locales(const Json&, const CallReply& reply) {
  reply.resolve(Json{{"locales", QLSpeechEngine::supportedLocaleIds()}});
}

void EditorCalls::getConfig(const Json&, const CallReply& reply) { resolveSpeechSnapshot(reply); }

// Each field is optional and applied by itself. A field of the wrong type is skipped without an
// error, and the page sees what was kept from the snapshot in the answer.
void EditorCalls::setConfig(const Json& args, const CallReply& reply) {
  if (auto it = args.find("engine"); it != args.end() && it->is_string()) {
    // An id no engine has picks the on-device recogniser.
    QLSpeechConfig::setEngine(speechEngineFromId(it->get<std::string>()).value_or(SpeechEngine::builtin));
  }
  // The list is taken whole or not at all: ["en-US", 5] changes nothing, while an empty array
  // passes the test and is stored as an empty list.
  if (auto it = args.find("locales");
      it != args.end() && it->is_array() &&
      std::all_of(it->begin(), it->end(), [](const Json& l) { return l.is_string(); })) {
    QLSpeechConfig::setLocales(it->get<std::vector<std::string>>());
  }
  if (auto it = args.find("addresses"); it != args.end() && it->is_object()) {
    for (const char* provider : {"openai", "gemini"}) {
      if (auto a = it->find(provider); a != it->end() && a->is_string()) {
        QLSpeechConfig::setServiceAddress(provider, a->get<std::string>());
      }
    }
  }
  // A model id that QLWhisper does not know leaves the current choice in place, unlike an unknown
  // engine id, which falls back to a default.
  if (auto it = args.find("whisperModel");
      it != args.end() && it->is_string() && QLWhisper::model(it->get<std::string>())) {
    QLSpeechConfig::setWhisperModel(it->get<std::string>());
  }
  // Posted even when no field was applied, and before the snapshot is requested.
  NotificationCenter::shared().post(kSpeechSettingsChanged);
  resolveSpeechSnapshot(reply);
}

void EditorCalls::setKey(const Json& args, const CallReply& reply) {
  const std::string provider = stringArg(args, "provider");
  if (provider != "openai" && provider != "gemini") {
    reply.reject("argument", "provider must be openai or gemini");
    return;
  }
  // The write and the notification both run on the secrets queue, in that order, so observers are
  // told after the key was stored, and on that queue rather than the main thread. A missing "key"
  // is passed on as an empty string.
  resolveSpeechSnapshot(reply, [provider, key = stringArg(args, "key")] {
    QLSpeechConfig::setKey(provider, key);
    NotificationCenter::shared().post(kSpeechSettingsChanged);
  });
}

// Rejects only an unknown provider. A missing or refused key is a normal answer with ok false and
// a message, so the page has to look at `ok`.
void EditorCalls::checkKey(const Json& args, const CallReply& reply) {
  const std::string provider = stringArg(args, "provider");
  if (provider != "openai" && provider != "gemini") {
    reply.reject("argument", "provider must be openai or gemini");
    return;
  }
  // Used both for the missing key and as the completion of the network check. The hop to the main
  // queue means the page is answered there whichever thread the result arrives on.
  auto answer = [resolve = reply.resolve](Result<void> result) {
    Json value{{"ok", result.ok()}, {"message", result.ok() ? "" : result.error().message}};
    dispatch::main().async([resolve, value = std::move(value)] { resolve(value); });
  };
  // The key is read from the keyring off the main thread and never reaches the page.
  dispatch::global(dispatch::Qos::UserInitiated).async([provider, answer] {
    auto key = QLSpeechConfig::key(provider);
    if (!key) {
      answer(Result<void>(QLCloudService::noKeyFailure(provider)));
      return;
    }
    QLCloudService::checkKey(provider, *key, answer);
  });
}

void EditorCalls::downloadModel(const Json& args, const CallReply& reply) {
  // A returned message means the download was refused, and it becomes the rejection text.
  // Otherwise the answer is the settings snapshot and says nothing about how the download ends.
  if (auto message = QLWhisper::Downloader::shared().start(stringArg(args, "key"))) {
    reply.reject("argument", *message);
    return;
  }
  resolveSpeechSnapshot(reply);
}

void EditorCalls::cancelDownload(const Json& args, const CallReply& reply) {
  QLWhisper::Downloader::shared().cancel(stringArg(args, "key"));
  resolveSpeechSnapshot(reply);
}

// The model is deleted before the snapshot is requested, so the answer describes the state
// afterwards.
void EditorCalls::deleteModel(const Json& args, const CallReply& reply) {
  QLWhisper::deleteModel(stringArg(args, "key"));
  resolveSpeechSnapshot(reply);
}

void EditorCalls::openSettings(const Json&, const CallReply& reply) {
  // Queued so that the answer does not wait for the system settings to open.
  dispatch::main().async([] { platform::SystemSettings::shared().openPrivacyPane("microphone"); });
  reply.resolve(Json::object());
}

void EditorCalls::openUrl(const Json& args, const CallReply& reply) {
  const std::string url = stringArg(args, "url");
  // The address is tested before anything is queued. The page gets the same empty object for a
  // dropped address as for an opened one.
  if (links::isExternal(url)) dispatch::main().async([url] { platform::SystemSettings::shared().openURL(url); });
  reply.resolve(Json::object());
}

// Only the id is required. Missing text is saved as an empty string and a missing time as 0. The
// reply is made on the journal's queue once the write has finished or failed.
void EditorCalls::saveDraft(const Json& args, const CallReply& reply) {
  const std::string id = stringArg(args, "id");
  if (id.empty()) {
    reply.reject("argument", "A draft needs the note's id.");
    return;
  }
  auto at = args.find("at");
  const double madeAt = at != args.end() && at->is_number() ? at->get<double>() : 0;
  DraftJournal::shared().save({id, stringArg(args, "text"), madeAt}, [reply](const std::optional<std::string>& error) {
    if (error) {
      reply.reject("io", *error);
    } else {
      reply.resolve(Json::object());
    }
  });
}

void EditorCalls::dropDraft(const Json& args, const CallReply& reply) {
  // Resolves even if the note had no draft, so the page may drop one without checking first.
  DraftJournal::shared().drop(stringArg(args, "id"), [reply] { reply.resolve(Json::object()); });
}

void EditorCalls::drafts(const Json&, const CallReply& reply) {
  DraftJournal::shared().all([reply](std::vector<DraftJournal::Draft> drafts) {
    // Starts as an explicit array so that having no drafts gives [] and not null.
    Json list = Json::array();
    for (auto& draft : drafts) {
      list.push_back(Json{{"id", std::move(draft.id)}, {"text", std::move(draft.text)}, {"at", draft.at}});
    }
    reply.resolve(Json{{"drafts", std::move(list)}});
  });
}
