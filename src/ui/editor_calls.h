#pragma once
// The editor page's own calls: speech from the microphone button and the
// speech settings (window.QlSpeech.* in the page), and opening a link in the
// user's browser (window.QLNative.openUrl), and the typing journal
// (window.QLNative.saveDraft, dropDraft, drafts). Each checks its arguments and
// answers once through the reply; model downloads report their progress as
// events, which the notes window sends. Main thread.

#include <memory>

#include "base/json.h"
#include "speech/speech_engine.h"
#include "ui/settings_calls.h"

class EditorCalls {
 public:
  // `engine`: the notes window's own speech engine.
  explicit EditorCalls(std::shared_ptr<QLSpeechEngine> engine) : engine_(std::move(engine)) {}

  void start(const Json& args, const CallReply& reply);
  void stop(const Json& args, const CallReply& reply);
  void cancel(const Json& args, const CallReply& reply);
  void checkPermissions(const Json& args, const CallReply& reply);
  void requestPermissions(const Json& args, const CallReply& reply);
  void locales(const Json& args, const CallReply& reply);
  void getConfig(const Json& args, const CallReply& reply);
  void setConfig(const Json& args, const CallReply& reply);
  void setKey(const Json& args, const CallReply& reply);
  // {provider}: one authenticated request with the stored key; answers
  // {ok, message} with the message a transcription would show.
  void checkKey(const Json& args, const CallReply& reply);
  void downloadModel(const Json& args, const CallReply& reply);
  void cancelDownload(const Json& args, const CallReply& reply);
  void deleteModel(const Json& args, const CallReply& reply);
  // The system's microphone privacy settings.
  void openSettings(const Json& args, const CallReply& reply);
  // Opens web and mail addresses in the default application; anything else
  // is dropped. Answers at once either way.
  void openUrl(const Json& args, const CallReply& reply);
  // The typing journal (ui/draft_journal.h): {id, text, at} answers {} once
  // the draft is on disk (`at`: when the page made the change, ms since
  // 1970); {id} drops it; drafts() answers {drafts: [{id, text, at}]}.
  void saveDraft(const Json& args, const CallReply& reply);
  void dropDraft(const Json& args, const CallReply& reply);
  void drafts(const Json& args, const CallReply& reply);

 private:
  std::shared_ptr<QLSpeechEngine> engine_;
};
