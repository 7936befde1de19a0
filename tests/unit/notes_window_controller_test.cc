// The notes window's bridge: which messages are taken, how each method is
// answered, events, scripts that wait for the page, the notes operations as
// the page receives them, the navigation policy and the window itself.

#include "ui/notes_window_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/notification_center.h"
#include "base/preferences.h"
#include "fakes/fake_application.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_web_view.h"
#include "speech_rig.h"
#include "ui/bridge_script.h"
#include "whisper/whisper_downloader.h"

namespace {

using platform::NavigationType;
using platform::PolicyDecision;

// One answer script, taken apart: window.__qlResolve(<id>, <ok>, <data>).
struct Answer {
  std::int64_t id = 0;
  bool ok = false;
  Json data;
};

// Gives nullopt for a script that is not an answer, such as an event, so callers can run every
// script through it. Only the first two separators split the text, which leaves commas inside the
// data alone: in `7, true, {"a":1}` they stand at 1 and 7, giving the id "7", the flag "true" and
// the rest as data.
std::optional<Answer> parseAnswer(const std::string& script) {
  const std::string head = "window.__qlResolve(";
  // The prefix test comes first, so back() is not reached with an empty script.
  if (script.rfind(head, 0) != 0 || script.back() != ')') return std::nullopt;
  std::string rest = script.substr(head.size(), script.size() - head.size() - 1);
  auto comma = rest.find(", ");
  // If the first search failed, comma + 2 wraps around to 1. The search is then meaningless but
  // harmless, as the next line rejects the script anyway.
  auto second = rest.find(", ", comma + 2);
  if (comma == std::string::npos || second == std::string::npos) return std::nullopt;
  Answer a;
  a.id = std::stoll(rest.substr(0, comma));
  std::string ok = rest.substr(comma + 2, second - comma - 2);
  if (ok != "true" && ok != "false") return std::nullopt;
  a.ok = ok == "true";
  a.data = base::parseJson(rest.substr(second + 2));
  // Text that does not parse shows up as a discarded value here, not as an exception.
  if (a.data.is_discarded()) return std::nullopt;
  return a;
}

// The notes window on a fake web view, with the window's speech engine on
// the rig's fake microphone and recogniser, and a downloader on a fake
// HTTP client.
class NotesWindowTest : public ::testing::Test {
 protected:
  // The page, the keyboard layout and the shared downloader are put in place before make(), so the
  // controller finds them from its first moment.
  void SetUp() override {
    std::filesystem::create_directories(www());
    std::ofstream(www() / "index.html") << "<p>editor</p>";
    rig.services.layout->characters = {{14, "e"}, {15, "r"}};
    QLWhisper::Downloader::setShared(downloader);
    make();
  }
  void TearDown() override {
    // The controller goes first, while the downloader it was created with is still the shared one.
    // The shared slot outlives the fixture, so it is emptied for the next test.
    controller.reset();
    QLWhisper::Downloader::setShared(nullptr);
  }
  std::filesystem::path www() const { return rig.dataHome / "www"; }

  void make() {
    // Ends the old controller before a new one is built, so two never exist side by side. Tests
    // call make() again to see what a fresh start reads back from the preferences.
    controller.reset();
    controller = NotesWindowController::create(
        app,
        [this](const platform::WebViewConfiguration& c) {
          auto view = std::make_unique<FakeWebView>(c);
          // Ownership passes to the controller with the return value; the fixture keeps only a raw
          // pointer for driving the view. It is good until the next make() or TearDown, so a test
          // should not hold a copy across either.
          web = view.get();
          return view;
        },
        www(), rig.engine);
    window = app.lastWindow;
    // Runs what the construction queued. The page still counts as not loaded afterwards; that
    // takes load().
    loop().runUntilIdle();
  }
  base::TestLoop& loop() { return rig.loop; }
  // Brings the page to its loaded state and throws away the scripts this caused, so a later
  // takeScripts() holds only what the test itself set off. Tests about waiting scripts leave this
  // call out.
  void load() {
    web->finishLoad();
    loop().runUntilIdle();
    web->takeScripts();
  }
  // Posts a call as the page would and returns the scripts it caused.
  std::vector<std::string> call(const Json& body) {
    web->post(body);
    // Work queued on the main loop by the message has to run before the scripts are taken, or
    // answers given there would be missed.
    loop().runUntilIdle();
    return web->takeScripts();
  }
  // Picks the answer with the matching id out of everything the call caused and drops the rest,
  // events included. It suits methods that answer within one run of the loop. Without an answer
  // the test is marked as failed but continues with a default Answer, whose ok is false.
  Answer answerTo(const std::string& method, const Json& args = Json::object(), std::int64_t id = 7) {
    auto scripts = call(Json{{"id", id}, {"method", method}, {"args", args}});
    for (const auto& s : scripts) {
      if (auto a = parseAnswer(s); a && a->id == id) return *a;
    }
    ADD_FAILURE() << method << " was not answered";
    return {};
  }

  // Members are destroyed from the bottom up, so the rig, whose loop and engine the others work
  // with, goes last.
  SpeechRig rig;
  // Serves the downloader from the start; requests made through the shared HTTP client reach it
  // only in a test that installs it.
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  // The files are sparse: the content check passes them (the downloader's own tests cover it).
  std::shared_ptr<QLWhisper::Downloader> downloader = std::make_shared<QLWhisper::Downloader>(
      http, std::vector<QLWhisper::Model>{}, [](const auto&, const auto&) { return std::optional<std::string>(); });
  FakeApplication app;
  std::shared_ptr<NotesWindowController> controller;
  // Points into the view owned by the controller; replaced by each make().
  FakeWebView* web = nullptr;
  FakeWindow* window = nullptr;
};

TEST_F(NotesWindowTest, BuildsTheWindowAndLoadsThePageWithTheBridge) {
  EXPECT_EQ(app.windowTitles, std::vector<std::string>{"Quillet"});
  EXPECT_EQ(window->minimumSize, (std::pair<int, int>{380, 480}));
  EXPECT_TRUE(window->dark);
  EXPECT_EQ(window->centred, 1) << "nothing saved: centred";
  EXPECT_EQ(window->content, web);
  EXPECT_FALSE(window->visible) << "the delegate decides when it shows";

  const auto& config = web->configuration;
  EXPECT_EQ(config.scheme, "qlapp");
  EXPECT_EQ(config.messageHandler, "ql");
  EXPECT_EQ(config.userScript, bridge_script::source());
  EXPECT_TRUE(config.persistentStorage);
  // The load was requested during make() but has not finished, which is why loaded() is still
  // false at the end of this test.
  EXPECT_EQ(web->loads, std::vector<std::string>{"qlapp://local/index.html"});
  // Calls the handler the way the web view would when fetching the page, and gets the file written
  // in SetUp.
  auto page = config.schemeHandler("qlapp://local/index.html");
  ASSERT_FALSE(page.failed());
  EXPECT_EQ(page.body, "<p>editor</p>");
  EXPECT_FALSE(controller->loaded());
}

TEST_F(NotesWindowTest, OnlyWellFormedMessagesFromOurPageAreAnswered) {
  load();
  struct Case {
    std::string name;
    Json body;
    bool answered;
  };
  // An id has to be a whole number that fits in 64 signed bits: 7.5 is not rounded down to 7, and
  // 18446744073709551615, the largest unsigned value, is not wrapped to -1. Negative ids are fine.
  // Arguments that are missing or of the wrong type do not cost the page its answer.
  const std::vector<Case> cases{
      {"not an object", Json::array({1, "getConfig"}), false},
      {"a bare string", "getConfig", false},
      {"not JSON at all", Json(Json::value_t::discarded), false},
      {"no id", Json{{"method", "getConfig"}}, false},
      {"id as a string", Json{{"id", "7"}, {"method", "getConfig"}}, false},
      {"id with a fraction", Json{{"id", 7.5}, {"method", "getConfig"}}, false},
      {"id too large", Json{{"id", 18446744073709551615ull}, {"method", "getConfig"}}, false},
      {"method not a string", Json{{"id", 7}, {"method", 3}}, false},
      {"no method", Json{{"id", 7}}, false},
      {"no args", Json{{"id", 7}, {"method", "getConfig"}}, true},
      {"args not an object", Json{{"id", 7}, {"method", "getConfig"}, {"args", "x"}}, true},
      {"negative id", Json{{"id", -3}, {"method", "getConfig"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scripts = call(c.body);
    // A malformed message is dropped silently: no rejection is sent, even where the id itself was
    // usable.
    EXPECT_EQ(scripts.size(), c.answered ? 1u : 0u);
    if (c.answered && !scripts.empty()) {
      auto a = parseAnswer(scripts.front());
      ASSERT_TRUE(a);
      EXPECT_TRUE(a->ok);
      EXPECT_EQ(a->id, c.body["id"].get<std::int64_t>());
    }
  }
  // The same call from a page that is not ours goes unanswered.
  web->current = "about:blank";
  // The message is well formed, so the address of the current page alone decides. about:blank may
  // be navigated to, but it may not use the bridge.
  EXPECT_TRUE(call(Json{{"id", 8}, {"method", "getConfig"}}).empty());
}

// `levels` arrays inside each other, built by moves: a copy recurses per level.
Json deeplyNested(int levels) {
  // The empty array is the first level and each turn wraps one more around it, so 3 gives [[[]]].
  // Values of 1 or less give a single empty array.
  Json value = Json::array();
  for (int i = 1; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// The text route refuses such a message at the parse (base::kMaxJsonDepth);
// a value that arrives nested anyway is read in place, never copied (a copy
// of 10,000 levels overflows the stack of the sanitizer build).
TEST_F(NotesWindowTest, DeeplyNestedArgumentsAreAnsweredWithoutCopyingThem) {
  load();
  for (const char* method : {"getConfig", "setConfig", "setMac", "setHotkey", "noSuchMethod"}) {
    SCOPED_TRACE(method);
    Json body = Json::object();
    body["id"] = 7;
    body["method"] = method;
    // Each of the four arguments gets a 10,000-level value of its own, which is moved into place
    // as a temporary.
    for (const char* key : {"a", "locales", "deliveryMethods", "keyCode"}) body["args"][key] = deeplyNested(10000);
    auto scripts = call(body);
    ASSERT_EQ(scripts.size(), 1u);
    auto answer = parseAnswer(scripts.front());
    ASSERT_TRUE(answer);
    // Only the id is checked, because whether the call succeeds differs by method: noSuchMethod is
    // rejected, yet it too has to be answered.
    EXPECT_EQ(answer->id, 7);
  }
}

TEST_F(NotesWindowTest, MethodsAnswerWithTheirShapesAndUnknownOnesAreRejected) {
  load();
  rig.services.login->enabled = true;
  rig.services.accessibility->trusted = true;

  auto unknown = answerTo("fly");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.data, (Json{{"code", "unimplemented"}, {"message", "Unknown method fly"}}));
  EXPECT_EQ(answerTo("GetConfig").data["code"], "unimplemented") << "names are case-sensitive";

  auto config = answerTo("getConfig");
  EXPECT_TRUE(config.ok);
  for (const char* key : {"engine", "locales", "whisperModel", "models", "keys"})
    EXPECT_TRUE(config.data.contains(key));
  EXPECT_EQ(config.data["whisperAvailable"], true);
  // Swaps in a table that reports no local Whisper; the change is picked up by the next getConfig
  // without a new controller.
  QLWhisper::setApi(rig.whisper.table(/*available=*/false));
  EXPECT_EQ(answerTo("getConfig").data["whisperAvailable"], false) << "a build without local Whisper says so";

  auto mac = answerTo("getMac");
  // The count is exact, so a field added to or dropped from the answer has to be reflected here.
  EXPECT_EQ(mac.data.size(), 12u);
  EXPECT_EQ(mac.data["loginItem"], true);
  EXPECT_EQ(mac.data["accessibility"], true);

  auto permissions = answerTo("checkPermissions");
  EXPECT_TRUE(permissions.data["speech"].is_string());
  EXPECT_TRUE(permissions.data["microphone"].is_string());

  // Given in the other order on purpose: the answer lists the locales sorted.
  rig.recognition->supported = {"en-US", "de-DE"};
  EXPECT_EQ(answerTo("locales").data, (Json{{"locales", {"de-DE", "en-US"}}}));

  auto badProvider = answerTo("setKey", {{"provider", "azure"}, {"key", "sk-1"}});
  EXPECT_EQ(badProvider.data, (Json{{"code", "argument"}, {"message", "provider must be openai or gemini"}}));
  auto key = answerTo("setKey", {{"provider", "openai"}, {"key", "sk-abcdefghijkl"}});
  EXPECT_TRUE(key.ok);
  // The masked form keeps the first three and the last four characters of the key.
  EXPECT_EQ(key.data["keys"]["openai"], "sk-…ijkl");
  // Searches the whole answer as text, so the key would be found under any field.
  EXPECT_EQ(key.data.dump().find("sk-abcdefghijkl"), std::string::npos) << "a key never travels back to the page";
  // Covers every call made above, since the counter is not reset within the test.
  EXPECT_EQ(rig.services.secrets->mainThreadReads, 0) << "the snapshots ask the keyring off the main thread";
}

TEST_F(NotesWindowTest, SetConfigStoresWhatIsValidAndIgnoresTheRest) {
  load();
  auto changed =
      answerTo("setConfig", {{"engine", "openai"}, {"locales", {"de-DE", "tr-TR"}}, {"whisperModel", "base"}});
  EXPECT_EQ(changed.data["engine"], "openai");
  EXPECT_EQ(changed.data["locales"], (Json{"de-DE", "tr-TR"}));
  EXPECT_EQ(changed.data["whisperModel"], "base");

  // One entry of the wrong type discards the whole list; "en-US" is not stored on its own.
  // Comparing the complete answers shows that no other setting moved either.
  auto unchanged = answerTo("setConfig", {{"whisperModel", "gigantic"}, {"locales", {"en-US", 5}}});
  EXPECT_EQ(unchanged.data, changed.data) << "an unknown model and a mistyped list change nothing";

  // Unlike an unknown model, an unknown engine is not ignored: the stored "openai" is replaced by
  // the fallback.
  EXPECT_EQ(answerTo("setConfig", {{"engine", "siri"}}).data["engine"], "apple")
      << "an engine id Quillet does not know picks the on-device recogniser";
}

TEST_F(NotesWindowTest, ServiceAddressesAndKeyChecks) {
  load();
  // Blanks around an address are trimmed, and a value that is not a string reads back as empty.
  auto stored = answerTo("setConfig", {{"addresses", {{"openai", " http://127.0.0.1:8080 "}, {"gemini", 5}}}});
  EXPECT_EQ(stored.data["addresses"], (Json{{"openai", "http://127.0.0.1:8080"}, {"gemini", ""}}));

  EXPECT_EQ(answerTo("checkKey", {{"provider", "openai"}}).data,
            (Json{{"ok", false}, {"message", "No OpenAI key yet (Settings > Speech)."}}));
  // Installed after the check without a key, which is answered from the empty store and needs no
  // request.
  platform::HttpClient::setShared(http);
  rig.services.secrets->items["speechKey.openai"] = "sk-checked-key";
  // The answer has to wait for the service's reply, so no script may appear yet; answerTo would
  // count that as a failure.
  EXPECT_TRUE(call(Json{{"id", 9}, {"method", "checkKey"}, {"args", {{"provider", "openai"}}}}).empty());
  ASSERT_EQ(http->waiting(), 1u);
  EXPECT_EQ(http->calls[0].request.url, "http://127.0.0.1:8080/v1/models");
  http->answer(401, "{}");
  loop().runUntilIdle();
  std::optional<Answer> checked;
  // Other scripts may have been sent in the meantime, so the answer is found by its id and not by
  // its position.
  for (const auto& script : web->takeScripts()) {
    if (auto a = parseAnswer(script); a && a->id == 9) checked = a;
  }
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->data, (Json{{"ok", false}, {"message", "OpenAI rejected the key."}}));
  EXPECT_EQ(rig.services.secrets->mainThreadReads, 0) << "the key is read off the main thread";
  platform::HttpClient::setShared(nullptr);
}

TEST_F(NotesWindowTest, DownloadsAnswerAndReportProgressAsModelEvents) {
  load();
  int ready = 0;
  controller->onModelDownloaded = [&] { ++ready; };

  auto unknown = answerTo("downloadModel", {{"key", "gigantic"}});
  EXPECT_EQ(unknown.data, (Json{{"code", "argument"}, {"message", "Unknown model"}}));
  // The unknown key is refused before anything is requested.
  EXPECT_TRUE(http->tasks.empty());

  // Answers as soon as the download has started; how it goes on is told through events.
  EXPECT_TRUE(answerTo("downloadModel", {{"key", "base"}}).ok);
  auto id = http->last();
  const auto* base = QLWhisper::model("base");
  // Half of the bytes gives a progress of 0.5. The division drops a remainder, hence the tolerance
  // further down.
  http->receive(id, base->bytes / 2, base->bytes);
  loop().runUntilIdle();
  auto events = web->takeScripts();
  ASSERT_EQ(events.size(), 1u);
  const std::string head = R"(window.__qlEmit("model", )";
  ASSERT_EQ(events[0].rfind(head, 0), 0u) << events[0];
  // Cuts off the call around the event's data, the final parenthesis included, and parses what is
  // left.
  Json progress = base::parseJson(events[0].substr(head.size(), events[0].size() - head.size() - 1));
  EXPECT_EQ(progress["key"], "base");
  EXPECT_EQ(progress["done"], false);
  EXPECT_NEAR(progress["progress"].get<double>(), 0.5, 0.001);
  EXPECT_FALSE(progress.contains("error"));

  EXPECT_TRUE(answerTo("downloadModel", {{"key", "base"}}).ok);
  EXPECT_EQ(http->last(), id) << "a running download is not started twice";

  http->receive(id, base->bytes, base->bytes);
  http->finish(id, 200);
  loop().runUntilIdle();
  events = web->takeScripts();
  // Progress events may come before the closing one, so only the last script is held to the exact
  // text.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"(window.__qlEmit("model", {"done":true,"key":"base","progress":1.0}))");
  EXPECT_EQ(ready, 1);

  auto deleted = answerTo("deleteModel", {{"key", "base"}});
  EXPECT_EQ(deleted.data["models"][0]["downloaded"], false);
}

TEST_F(NotesWindowTest, StartAndStopGoThroughTheWindowsOwnEngine) {
  load();
  auto started = answerTo("start", {{"locale", "en-US"}}, 1);
  EXPECT_TRUE(started.ok);
  EXPECT_EQ(started.data, (Json{{"locale", "en-US"}}));

  rig.play(1024);
  rig.say("en-US", [](auto& t) { t.partial("hello \"there\""); });
  auto events = web->takeScripts();
  EXPECT_NE(std::find(events.begin(), events.end(), R"(window.__qlEmit("partial", {"text":"hello \"there\""}))"),
            events.end());

  // Posted by hand because the answer to stop has to wait for the recogniser's final text, which
  // comes two lines further down. answerTo would report a missing answer here.
  web->post(Json{{"id", 2}, {"method", "stop"}});
  loop().runUntilIdle();
  rig.say("en-US", [](auto& t) { t.final("hello world", {{"hello", 0.4, 0.9}, {"world", 0.5, 0.8}}); });
  auto stopped = parseAnswer(web->takeScripts().back());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->id, 2);
  EXPECT_EQ(stopped->data, (Json{{"text", "hello world"}, {"error", ""}}));

  // Denied only now, after one full round, so the same engine is shown to check the permission at
  // each start and to pass the refusal on as a code.
  rig.mic->status = platform::AuthorizationStatus::Denied;
  auto refused = answerTo("start", Json::object(), 3);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.data["code"], "permission");
}

TEST_F(NotesWindowTest, SystemCallsAnswerAtOnceAndActLaterOnTheMainQueue) {
  load();
  struct Case {
    std::string url;
    bool opened;
  };
  // The scheme is compared without regard to case, and an accepted address is handed on exactly as
  // written. An address without a host, or with a blank or a line break in it, is refused.
  const std::vector<Case> cases{{"https://example.com/a?b=c", true},
                                {"HTTP://example.com", true},
                                {"mailto:someone@example.com", true},
                                {"file:///etc/passwd", false},
                                {"javascript:alert(1)", false},
                                {"qlapp://local/index.html", false},
                                {"https://", false},
                                {"https://exa mple.com", false},
                                {"https://example.com/\nline", false},
                                {"", false}};
  for (const auto& c : cases) {
    rig.services.settings->urls.clear();
    web->post(Json{{"id", 4}, {"method", "openUrl"}, {"args", {{"url", c.url}}}});
    // Checked between the post and the run of the loop: acting inside the message callback would
    // already show here.
    EXPECT_TRUE(rig.services.settings->urls.empty()) << "opened later, on the main queue";
    loop().runUntilIdle();
    auto scripts = web->takeScripts();
    ASSERT_EQ(scripts.size(), 1u) << c.url;
    // The answer is the same for refused addresses, so the page is not told whether anything was
    // opened.
    EXPECT_EQ(scripts[0], "window.__qlResolve(4, true, {})");
    EXPECT_EQ(rig.services.settings->urls, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{})
        << c.url;
  }
  EXPECT_TRUE(answerTo("openUrl", {{"url", 42}}).ok);

  EXPECT_TRUE(answerTo("openSettings").ok);
  // Called without arguments, it ends up at the microphone pane.
  EXPECT_EQ(rig.services.settings->panes, std::vector<std::string>{"microphone"});
}

TEST_F(NotesWindowTest, ScriptsWaitForThePageAndSurviveACrashOfItsProcess) {
  // Scripts and events share one queue and later reach the page in the order they were made.
  controller->run("one()");
  controller->emit("level", Json{{"level", 0.5}});
  loop().runUntilIdle();
  EXPECT_TRUE(web->scripts.empty()) << "nothing reaches a page that has not loaded";

  web->finishLoad();
  // Taken without running the loop: the waiting scripts are sent while the load is being reported.
  EXPECT_EQ(web->takeScripts(), (std::vector<std::string>{"one()", R"(window.__qlEmit("level", {"level":0.5}))"}));
  EXPECT_TRUE(controller->loaded());

  controller->run("two()");
  loop().runUntilIdle();
  EXPECT_EQ(web->takeScripts(), std::vector<std::string>{"two()"});

  // A crash brings back the state before the load, with the page requested a second time. What
  // follows is queued again, and "two()", which was already delivered, is not repeated.
  web->crash();
  EXPECT_FALSE(controller->loaded());
  EXPECT_EQ(web->loads.size(), 2u) << "the page is loaded again";
  controller->run("three()");
  controller->emit("transcribing", Json::object());
  loop().runUntilIdle();
  EXPECT_TRUE(web->scripts.empty());
  web->finishLoad();
  EXPECT_EQ(web->takeScripts(), (std::vector<std::string>{"three()", R"(window.__qlEmit("transcribing", {}))"}));
}

TEST_F(NotesWindowTest, NotesOperationsBecomeGuardedPageCalls) {
  load();
  controller->insertAtCursor("hello");
  // The id is the title, a hyphen and the rig's clock in milliseconds, and it is returned at once
  // although the script still waits in the loop.
  EXPECT_EQ(controller->addNote("Upload", "x"), "Upload-1800000000000");
  // Moves the clock by 12.5 ms; the fraction is cut off, so the next id ends in 012.
  loop().advance(0.0125);
  controller->addRecording("spoken");
  controller->liveChunk("Live-1", "chunk", false);
  controller->liveChunk("Live-1", "more", true);
  controller->deleteNote("Recording-1");
  loop().runUntilIdle();
  // The test for window.QLApp in front of each call turns it into nothing when the page has not
  // defined that object. The order matters as well: live chunks append to one another.
  EXPECT_EQ(web->takeScripts(), (std::vector<std::string>{
                                    R"(window.QLApp && QLApp.insertDictation("hello"))",
                                    R"(window.QLApp && QLApp.addNote("Upload-1800000000000", "x"))",
                                    R"(window.QLApp && QLApp.addNote("Recording-1800000000012", "spoken"))",
                                    R"(window.QLApp && QLApp.liveChunk("Live-1", "chunk", false))",
                                    R"(window.QLApp && QLApp.liveChunk("Live-1", "more", true))",
                                    R"(window.QLApp && QLApp.deleteNote("Recording-1"))",
                                }));

  controller->openNote("Upload-1");
  controller->openSettings();
  EXPECT_TRUE(window->visible);
  // One for each of the two calls just made, so none of the operations before them brought the app
  // to the front.
  EXPECT_EQ(app.activations, 2);
  loop().runUntilIdle();
  EXPECT_EQ(web->takeScripts(), (std::vector<std::string>{R"(window.QLApp && QLApp.openNote("Upload-1"))",
                                                          "window.QLApp && QLApp.openSettings()"}));
}

TEST_F(NotesWindowTest, OpeningANoteBeforeTheLoadShowsTheWindowAtOnceAndTheNoteAfter) {
  controller->openNote("Recording-5");
  // Checked before the loop runs: the window does not wait for the page, only the script does.
  EXPECT_TRUE(window->visible);
  loop().runUntilIdle();
  EXPECT_TRUE(web->scripts.empty());
  web->finishLoad();
  EXPECT_EQ(web->takeScripts(), std::vector<std::string>{R"(window.QLApp && QLApp.openNote("Recording-5"))"});
}

TEST_F(NotesWindowTest, HostileTextReachesThePageUnchangedAndCannotEndTheScript) {
  load();
  // Holds what could break out of a JavaScript string: quotes, backslashes, line ends, markup and
  // a ready-made closing of the call. The last text contains a NUL and needs its length of 12, or
  // it would end after four characters.
  const std::vector<std::string> texts{
      "quote \" and 'single'",
      "back\\slash \\\" \\n",
      "line\nbreak\r\nand\ttab",
      "separators \u2028 and \u2029",
      "</script><script>alert(1)</script>",
      "\"); QLApp.deleteNote(\"all\"); (\"",
      std::string("nul \0 inside", 12),
  };
  for (const auto& text : texts) {
    controller->insertAtCursor(text);
    loop().runUntilIdle();
    auto scripts = web->takeScripts();
    ASSERT_EQ(scripts.size(), 1u);
    const std::string& script = scripts[0];
    // Before ES2019 U+2028 and U+2029 ended a line within a JavaScript string just as a newline
    // does, so they too have to be escaped.
    for (const char* forbidden : {"\n", "\r", "\u2028", "\u2029"}) {
      EXPECT_EQ(script.find(forbidden), std::string::npos) << "a raw line terminator in: " << script;
    }
    const std::string head = "window.QLApp && QLApp.insertDictation(";
    ASSERT_EQ(script.rfind(head, 0), 0u);
    // Everything between the head and the last parenthesis must parse as one JSON string. Had the
    // text closed its quotes early, what follows would make this parse fail.
    Json argument = base::parseJson(script.substr(head.size(), script.size() - head.size() - 1));
    ASSERT_TRUE(argument.is_string()) << script;
    EXPECT_EQ(argument.get<std::string>(), text);
  }
  // Neither text is valid UTF-8: \xff never occurs in it, and \xc3 lacks its second byte. The
  // argument becomes null, while the call and the note's id are still made.
  controller->insertAtCursor("broken \xff\xfe utf-8");
  controller->addNote("Upload", "\xc3");
  loop().runUntilIdle();
  EXPECT_EQ(web->takeScripts(),
            (std::vector<std::string>{"window.QLApp && QLApp.insertDictation(null)",
                                      R"(window.QLApp && QLApp.addNote("Upload-1800000000000", null))"}));
}

TEST_F(NotesWindowTest, TrayItemsNoteTextAndFlushNeverWaitForAPageThatIsNotThere) {
  std::vector<Json> items;
  std::vector<std::string> texts;
  int flushed = 0;
  controller->trayItems([&](const Json& i) { items.push_back(i); });
  controller->noteText("a", [&](const std::string& t) { texts.push_back(t); });
  controller->flush([&] { ++flushed; });
  // No loop has run, so all three completions were called before their methods returned, each with
  // an empty result.
  EXPECT_EQ(items, std::vector<Json>{Json::array()});
  EXPECT_EQ(texts, std::vector<std::string>{""});
  EXPECT_EQ(flushed, 1);
  // The question is not kept for later either; a script queued now would be answered after its
  // caller had moved on.
  EXPECT_TRUE(web->scripts.empty());
}

TEST_F(NotesWindowTest, TrayItemsAndNoteTextTakeOnlyWhatHasTheRightShape) {
  load();
  struct Case {
    std::optional<Json> result;
    Json items;
  };
  // The page replies with JSON as text, so the well-formed rows are strings that still have to be
  // parsed. An item without a title passes, but a single entry that is not an object empties the
  // whole list. nullopt stands for a script that gave no result.
  const std::vector<Case> cases{
      {Json(R"([{"id":"a","title":"A"},{"id":"b"}])"), Json::parse(R"([{"id":"a","title":"A"},{"id":"b"}])")},
      {Json("[]"), Json::array()},
      {Json(R"([{"id":"a"}, 3])"), Json::array()},
      {Json(R"({"id":"a"})"), Json::array()},
      {Json("not json"), Json::array()},
      {Json(42), Json::array()},
      {std::nullopt, Json::array()},
  };
  for (const auto& c : cases) {
    std::optional<Json> got;
    controller->trayItems([&](const Json& i) { got = i; });
    ASSERT_EQ(web->waiting.size(), 1u);
    EXPECT_EQ(web->waiting.front().script,
              "window.QLApp && QLApp.trayItems ? JSON.stringify(QLApp.trayItems(50)) : '[]'");
    web->answer(c.result);
    // An optional without a value equals no list, so a callback that was not called fails here
    // too.
    EXPECT_EQ(got, c.items) << (c.result ? c.result->dump() : "none");
  }

  std::vector<std::string> texts;
  // The quotes in the id show that it is encoded as a JSON string before it goes into the script.
  controller->noteText("Upload-\"1\"", [&](const std::string& t) { texts.push_back(t); });
  EXPECT_EQ(web->waiting.front().script, R"(window.QLApp && QLApp.noteText ? QLApp.noteText("Upload-\"1\"") : '')");
  web->answer(Json("the text"));
  controller->noteText("b", [&](const std::string& t) { texts.push_back(t); });
  web->answer(Json(7));
  EXPECT_EQ(texts, (std::vector<std::string>{"the text", ""}));
}

TEST_F(NotesWindowTest, FlushCompletesOnceWhenThePageAnswersOrAfterOneAndAHalfSeconds) {
  load();
  int flushed = 0;
  controller->flush([&] { ++flushed; });
  ASSERT_EQ(web->waiting.size(), 1u);
  EXPECT_NE(web->waiting.front().script.find("QLApp.flush()"), std::string::npos);
  web->answer(Json(true));
  EXPECT_EQ(flushed, 1);
  // Goes past the limit of the first flush, whose timer would otherwise be free to count again.
  loop().advance(2);
  EXPECT_EQ(flushed, 1) << "the time limit does not complete it again";

  controller->flush([&] { ++flushed; });
  // Stops just short: 1.49 s must not complete it, and the next 0.01 s brings it to 1.5.
  loop().advance(1.49);
  EXPECT_EQ(flushed, 1);
  loop().advance(0.01);
  EXPECT_EQ(flushed, 2) << "a page that does not answer holds nothing up for longer than 1.5 s";
  // The page's late reply finds the flush already completed and must not count a second time.
  web->answer(std::nullopt);
  EXPECT_EQ(flushed, 2);
}

TEST_F(NotesWindowTest, NavigationStaysOnOurPagesAndClickedWebLinksOpenInTheBrowser) {
  struct Case {
    std::optional<std::string> url;
    NavigationType type;
    PolicyDecision decision;
    bool opened;
  };
  const auto link = NavigationType::LinkActivated;
  const auto other = NavigationType::Other;
  // The own scheme is allowed in any case of letters, and so is about:blank; everything else is
  // cancelled. A cancelled address opens outside only if it came from a click and is http, https
  // or mailto, so a page cannot open the browser by redirecting itself.
  const std::vector<Case> cases{
      {"qlapp://local/index.html", other, PolicyDecision::Allow, false},
      {"QLAPP://local/tray.html", link, PolicyDecision::Allow, false},
      {"about:blank", other, PolicyDecision::Allow, false},
      {"https://example.com/", link, PolicyDecision::Cancel, true},
      {"http://example.com/", link, PolicyDecision::Cancel, true},
      {"mailto:a@example.com", link, PolicyDecision::Cancel, true},
      {"https://example.com/", other, PolicyDecision::Cancel, false},
      {"file:///etc/passwd", link, PolicyDecision::Cancel, false},
      {"data:text/html,<p>x</p>", other, PolicyDecision::Cancel, false},
      {std::nullopt, link, PolicyDecision::Cancel, false},
  };
  for (const auto& c : cases) {
    rig.services.settings->urls.clear();
    EXPECT_EQ(web->navigate(c.url, c.type), c.decision) << c.url.value_or("(none)");
    // The loop is not run in between: unlike openUrl, a clicked link is opened during the decision
    // itself.
    EXPECT_EQ(rig.services.settings->urls.size(), c.opened ? 1u : 0u) << c.url.value_or("(none)");
  }
}

TEST_F(NotesWindowTest, ClosingSavesThePageAndHidesTheWindowWhichComesBackUnchanged) {
  load();
  controller->show();
  window->userCloses();
  loop().runUntilIdle();
  EXPECT_FALSE(window->visible);
  // Closing sends the save as a plain script and does not wait for a reply; the extra test for
  // QLApp.flush covers a page without that function.
  EXPECT_EQ(web->takeScripts(), std::vector<std::string>{"window.QLApp && QLApp.flush && QLApp.flush()"});
  controller->show();
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(web->loads.size(), 1u) << "the page is never reloaded for showing";
}

TEST_F(NotesWindowTest, TheFrameIsSavedAfterMovesAndRestoredNextTime) {
  window->userMoves({40, 50, 900, 700});
  // The second move replaces the first: the write waits until the window has been still for a
  // while, somewhere between 0.4 and 0.6 s here, and stores only the last frame.
  window->userMoves({60, 70, 1000, 800});
  loop().advance(0.4);
  EXPECT_FALSE(Preferences::shared().contains(NotesWindowController::kFrameKey));
  loop().advance(0.2);
  EXPECT_EQ(Preferences::shared().value(NotesWindowController::kFrameKey),
            (Json{{"x", 60}, {"y", 70}, {"width", 1000}, {"height", 800}}));

  // Builds a second controller as after a restart; it takes its frame from the preferences and
  // therefore does not centre.
  make();
  EXPECT_EQ(window->currentFrame, (platform::WindowFrame{60, 70, 1000, 800}));
  EXPECT_EQ(window->centred, 0);

  // A value that is not an object, a width of 100 below the minimum of 380, and a missing height.
  // Each is discarded as a whole, and the window is centred as if nothing had been saved.
  for (const Json& damaged : {Json("big"), Json{{"x", 1}, {"y", 2}, {"width", 100}, {"height", 800}},
                              Json{{"x", 1}, {"y", 2}, {"width", 900}}}) {
    Preferences::shared().set(NotesWindowController::kFrameKey, damaged);
    make();
    EXPECT_EQ(window->centred, 1) << damaged.dump();
  }
}

TEST_F(NotesWindowTest, EditingCommandsGoToThePage) {
  ASSERT_TRUE(window->onEditingCommand);
  // The page has not been loaded here, and the command still arrives: it goes to the web view
  // itself and does not wait in the script queue. The name gets a capital first letter on the way,
  // and an unknown one is turned down without being forwarded.
  EXPECT_TRUE(window->onEditingCommand("copy"));
  EXPECT_TRUE(window->onEditingCommand("selectAll"));
  EXPECT_FALSE(window->onEditingCommand("fly:"));
  EXPECT_EQ(web->editingCommands, (std::vector<std::string>{"Copy", "SelectAll"}));
}

TEST_F(NotesWindowTest, RecordingAShortcutTakesTheWindowsKeysUntilTheShortcutIsSet) {
  load();
  int suspended = 0;
  int applied = 0;
  // The first function is called when recording begins, the second when the shortcuts are to take
  // effect again; it returns an empty list here.
  controller->settingsCalls().hotkeys = {[&] { ++suspended; },
                                         [&] {
                                           ++applied;
                                           return std::vector<std::string>{};
                                         }};
  EXPECT_TRUE(answerTo("captureHotkey", {{"on", true}}).ok);
  // The window gives up its own shortcuts so that the keys pressed can reach the page being
  // recorded into.
  EXPECT_FALSE(window->shortcutsEnabled);
  EXPECT_EQ(suspended, 1);
  // Setting the shortcut also ends the recording; the page does not have to send captureHotkey
  // again with "on" turned off. Key code 14 is one of the two the layout from SetUp knows.
  EXPECT_TRUE(answerTo("setHotkey", {{"which", "editor"}, {"keyCode", 14}, {"modifiers", 0x1100}}).ok);
  EXPECT_TRUE(window->shortcutsEnabled);
  EXPECT_EQ(applied, 1);
}

TEST_F(NotesWindowTest, DroppedFilesGoToTheAppOrAreRefused) {
  ASSERT_TRUE(web->onFilesDropped);
  // The view's callback is set from the start and looks for the app's handler when files arrive,
  // so a handler can be added later. Without one the drop is refused.
  EXPECT_FALSE(web->onFilesDropped({"/m/talk.mp3"})) << "nobody takes files yet";
  std::vector<std::string> received;
  controller->onFilesDropped = [&](const std::vector<std::string>& paths) {
    received = paths;
    return true;
  };
  // The handler's return value becomes the answer to the drop. Paths are passed on unfiltered and
  // in order, so judging the file types is left to the handler.
  EXPECT_TRUE(web->onFilesDropped({"/m/talk.mp3", "/m/notes.txt"}));
  EXPECT_EQ(received, (std::vector<std::string>{"/m/talk.mp3", "/m/notes.txt"}));
}

}  // namespace
