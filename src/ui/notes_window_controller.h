#pragma once
// The notes window: the editor and settings page in a web view, served from
// the "qlapp" scheme, and the script bridge between that page and the app.
//
// The page calls the app through the injected globals (QlSpeech, QLMac,
// QLNative); each call arrives as a message {id, method, args} on the "ql"
// channel, is checked, routed by method name through the bridge table
// (bridge_methods.h) to the editor's or the desktop settings' calls, and
// answered exactly once with window.__qlResolve(id, ok, data). Speech and model-download progress
// reach the page as window.__qlEmit(event, data). Every value put into a
// script is a JSON literal, so no text can break out of it.
//
// Scripts run on the main queue, in the order they were started; until the
// page has loaded (again, after its web process ended) they wait in
// `pending`. Closing the window asks the page to save, then hides it; the
// page lives as long as the app. Main thread, except where a method says
// otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "platform/application.h"
#include "platform/web_view.h"
#include "speech/speech_engine.h"
#include "ui/editor_calls.h"
#include "ui/local_scheme.h"
#include "ui/notes_window.h"
#include "ui/settings_calls.h"

class NotesWindowController final : public NotesWindow, public std::enable_shared_from_this<NotesWindowController> {
 public:
  static constexpr const char* kPageURL = "qlapp://local/index.html";
  // Messages are taken only from a page of this origin.
  static constexpr const char* kOrigin = "qlapp://local/";
  static constexpr const char* kFrameKey = "windowFrame.QLNotesWindow";
  static constexpr int kWidth = 980;
  static constexpr int kHeight = 760;
  static constexpr int kMinWidth = 380;
  static constexpr int kMinHeight = 480;
  static constexpr double kFlushLimit = 1.5;

  // Builds the window and its web view and starts loading the page from
  // `webFolder`. `engine`: the window's own speech engine; none makes one.
  static std::shared_ptr<NotesWindowController> create(platform::Application& app,
                                                       const platform::WebViewFactory& makeWebView,
                                                       const std::filesystem::path& webFolder,
                                                       std::shared_ptr<QLSpeechEngine> engine = nullptr);
  ~NotesWindowController() override;
  NotesWindowController(const NotesWindowController&) = delete;
  NotesWindowController& operator=(const NotesWindowController&) = delete;

  // NotesWindow
  platform::Window& window() override { return *window_; }
  void show() override;
  // Any thread: only moves to the main queue.
  void run(const std::string& script) override;
  void openSettings() override;
  void flush(std::function<void()> completion) override;
  void whenLoaded(std::function<void()> action) override;
  void insertAtCursor(const std::string& text, Stored stored = nullptr) override;
  std::string addNote(const std::string& prefix, const std::string& text, Stored stored = nullptr) override;
  void addRecording(const std::string& text, Stored stored = nullptr) override;
  void liveChunk(const std::string& id, const std::string& text, bool atCursor) override;
  void openNote(const std::string& id) override;
  void deleteNote(const std::string& id) override;
  void trayItems(std::function<void(const Json& items)> completion) override;
  void noteText(const std::string& id, std::function<void(const std::string& text)> completion) override;

  // The answer and event scripts. Any thread.
  void emit(const std::string& event, const Json& data);
  void resolve(std::int64_t id, const Json& data);
  void reject(std::int64_t id, const std::string& code, const std::string& message);

  // The settings screen's desktop calls; the app binds their hooks (hot keys, watcher, OBS).
  SettingsCalls& settingsCalls() { return settingsCalls_; }
  bool loaded() const { return loaded_; }

  // A model download finished without error; on the main queue (the video watcher retries).
  std::function<void()> onModelDownloaded;
  // The page finished loading (again).
  std::function<void()> onLoaded;

 private:
  NotesWindowController(platform::Application& app, const std::filesystem::path& webFolder,
                        std::shared_ptr<QLSpeechEngine> engine);
  void setUp(const platform::WebViewFactory& makeWebView);
  void connectEvents();
  void restoreFrame();
  void saveFrame();
  void handleMessage(const Json& body);
  void dispatchCall(std::int64_t id, const std::string& method, const Json& args);
  CallReply replyFor(std::int64_t id);
  platform::PolicyDecision decidePolicy(const platform::NavigationAction& action);
  void loadFinished();
  void webProcessTerminated();
  void windowClosed();
  // Runs `script` like run(); `stored` learns whether it answered true.
  void runStoring(const std::string& script, Stored stored);

  platform::Application& app_;
  std::unique_ptr<platform::Window> window_;
  std::unique_ptr<platform::WebView> web_;
  std::shared_ptr<QLSpeechEngine> engine_;
  struct PendingScript {
    std::string script;
    Stored stored;  // may be empty
  };
  void evaluatePending(PendingScript script);

  bool loaded_ = false;
  std::vector<PendingScript> pending_;
  bool loadedOnce_ = false;
  std::vector<std::function<void()>> afterFirstLoad_;
  LocalScheme scheme_;
  EditorCalls editorCalls_;
  SettingsCalls settingsCalls_;
  dispatch::DelayedSlot frameSave_;
};
