// OBS recording control: the protocol's authentication value, how one
// request reads OBS's frames, the request's outcomes over a connection (first
// one wins), and the start/stop rules around dictations, against a scripted
// OBS on a fake WebSocket in virtual time.

#include "video/obs.h"

#include <gtest/gtest.h>

#include <map>

#include "base/test_loop.h"
#include "fakes/fake_services.h"
#include "fakes/fake_websocket.h"
#include "fakes/scripted_obs.h"
#include "triggers/desktop_settings.h"
#include "video/obs_protocol.h"

namespace {

using obs_protocol::Exchange;

// Both a wrong password and an OBS that is not running are reported with this one text. It names
// port 4455, so a test that expects it must not set another port.
constexpr const char* kConnectMessage =
    "Could not connect to OBS on port 4455. Is OBS open with its WebSocket server on?";

// The arguments are password, salt and challenge, in that order. Salt and challenge enter at
// different hashing steps, so swapping them gives a different string.
TEST(ObsProtocolTest, AuthMatchesTheProtocolDocumentationExample) {
  EXPECT_EQ(obs_protocol::auth("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                               "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

TEST(ObsProtocolTest, FramesThatAreNotMessagesAreIgnored) {
  // Each text fails one condition: empty, not JSON, not an object, no op, then an op that is a
  // string, a fraction or null. 7.5 must not be cut to 7, which would pass for a response.
  for (const char* text : {"", "not json", "[1,2]", "{\"d\":{}}", "{\"op\":\"7\"}", "{\"op\":7.5}", "{\"op\":null}"}) {
    EXPECT_FALSE(obs_protocol::parseFrame(text)) << text;
  }
  // A d that is not an object does not spoil the frame. It is replaced by an empty object, so
  // later key lookups have an object to work on.
  auto frame = obs_protocol::parseFrame(R"({"op":7,"d":[1]})");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->op, 7);
  EXPECT_EQ(frame->d, Json::object());
}

TEST(ObsProtocolTest, EachFrameLeadsToItsStep) {
  // The request type, its identifier and the password. The response cases below either carry ID-1
  // or must be ignored.
  const Exchange exchange{"StartRecord", "ID-1", "pw"};
  const Json identifyPlain = {{"op", 1}, {"d", {{"rpcVersion", 1}}}};
  const Json identifyAuth = {{"op", 1},
                             {"d", {{"rpcVersion", 1}, {"authentication", obs_protocol::auth("pw", "s", "c")}}}};
  struct Case {
    const char* name;
    const char* frame;
    // When send, failure and data are all empty, the frame must be ignored: nothing goes out and
    // the exchange stays open.
    std::optional<Json> send;
    std::optional<std::string> failure;  // finishing with this message
    std::optional<Json> data;            // finishing with this response data
  };
  // The less obvious rows: a salt that is the number 5 makes the challenge unusable, so Identify
  // goes out without authentication. A result of "yes" is not the boolean true and counts as a
  // refusal, with "?" for the absent code. When a refusal has both a code and a comment, only the
  // comment is shown. Success without data still finishes, with an empty object.
  const Case cases[] = {
      {"hello without a password", R"({"op":0,"d":{"rpcVersion":1}})", identifyPlain, {}, {}},
      {"hello with a challenge",
       R"({"op":0,"d":{"authentication":{"challenge":"c","salt":"s"}}})",
       identifyAuth,
       {},
       {}},
      {"hello with half a challenge",
       R"({"op":0,"d":{"authentication":{"challenge":"c","salt":5}}})",
       identifyPlain,
       {},
       {}},
      {"identified",
       R"({"op":2,"d":{"negotiatedRpcVersion":1}})",
       Json{{"op", 6}, {"d", {{"requestType", "StartRecord"}, {"requestId", "ID-1"}}}},
       {},
       {}},
      {"an event", R"({"op":5,"d":{"eventType":"RecordStateChanged"}})", {}, {}, {}},
      {"another request's response",
       R"({"op":7,"d":{"requestId":"ID-2","requestStatus":{"result":true}}})",
       {},
       {},
       {}},
      {"a response without an id", R"({"op":7,"d":{"requestStatus":{"result":true}}})", {}, {}, {}},
      {"success with data",
       R"({"op":7,"d":{"requestId":"ID-1","requestStatus":{"result":true,"code":100},"responseData":{"outputActive":true}}})",
       {},
       {},
       Json{{"outputActive", true}}},
      {"success without data",
       R"({"op":7,"d":{"requestId":"ID-1","requestStatus":{"result":true}}})",
       {},
       {},
       Json::object()},
      {"refusal with a comment",
       R"({"op":7,"d":{"requestId":"ID-1","requestStatus":{"result":false,"code":500,"comment":"Output already running"}}})",
       {},
       "OBS refused StartRecord: Output already running",
       {}},
      {"refusal with a code only",
       R"({"op":7,"d":{"requestId":"ID-1","requestStatus":{"result":false,"code":501}}})",
       {},
       "OBS refused StartRecord: code 501",
       {}},
      {"refusal with neither",
       R"({"op":7,"d":{"requestId":"ID-1","requestStatus":{"result":"yes"}}})",
       {},
       "OBS refused StartRecord: code ?",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = obs_protocol::parseFrame(c.frame);
    ASSERT_TRUE(frame);
    auto step = obs_protocol::handle(*frame, exchange);
    EXPECT_EQ(step.send, c.send);
    // No row sets both failure and data, so either one means the exchange must finish. The
    // assertion also guards the dereferences of finish below.
    ASSERT_EQ(step.finish.has_value(), c.failure || c.data);
    if (c.failure) {
      ASSERT_FALSE(step.finish->ok());
      EXPECT_EQ(step.finish->error().message, *c.failure);
    }
    if (c.data) {
      ASSERT_TRUE(step.finish->ok());
      EXPECT_EQ(step.finish->value(), *c.data);
    }
  }
}

// Joins a real OBS object to a scripted peer through the shared WebSocket client. Time moves only
// when a test advances the loop, so time-outs cost no real waiting.
class ObsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WebSocketClient::setShared(client);
    OBS::setShared(obs);
    DesktopSettings::setObsEnabled(true);
  }
  // Clears the shared slots so that the next test cannot reach this test's objects.
  void TearDown() override {
    OBS::setShared(nullptr);
    platform::WebSocketClient::setShared(nullptr);
  }
  // Every outcome of one request, to show that exactly one arrives.
  std::shared_ptr<std::vector<Result<Json>>> request(const std::string& type) {
    // The callback holds its own reference to the list, so an outcome that comes after this
    // function has returned, such as a time-out, is still recorded where the test can see it.
    auto outcomes = std::make_shared<std::vector<Result<Json>>>();
    obs->request(type, [outcomes](const Result<Json>& result) { outcomes->push_back(result); });
    // Runs what is ready without reaching the time-out. If OBS stays silent, the returned list is
    // still empty.
    loop.runUntilIdle();
    return outcomes;
  }
  std::string test() {
    std::string message;
    // The message is captured by reference, so the answer has to arrive before this function
    // returns. An empty result means that none did.
    obs->test([&message](const std::string& m) { message = m; });
    loop.runUntilIdle();
    return message;
  }

  base::TestLoop loop;
  FakeServices services;
  std::shared_ptr<FakeWebSocketClient> client = std::make_shared<FakeWebSocketClient>();
  std::shared_ptr<OBS> obs = std::make_shared<OBS>();
  // Initialised from *client, so it must stay declared after client.
  ScriptedObs peer{*client};
};

TEST_F(ObsTest, ARequestIdentifiesWithThePasswordAndClosesAfterItsResponse) {
  // Differs from the 4455 in the connect message, which shows that the port comes from the
  // setting.
  DesktopSettings::setObsPort(4460);
  DesktopSettings::setObsPassword("hunter2");
  peer.password = "hunter2";
  auto outcomes = request("GetVersion");
  ASSERT_EQ(outcomes->size(), 1u);
  ASSERT_TRUE(outcomes->front().ok());
  EXPECT_EQ(outcomes->front().value()["obsVersion"], "29.0.2");
  ASSERT_EQ(client->connections.size(), 1u);
  const auto& socket = *client->connections[0];
  EXPECT_EQ(socket.host, "127.0.0.1");
  EXPECT_EQ(socket.port, 4460);
  EXPECT_EQ(socket.closeCode, 1000);
  // The first frame sent is Identify and the second is the request itself. "sa" and "ch" are the
  // salt and challenge the scripted OBS is expected to offer.
  EXPECT_EQ(Json::parse(socket.sent[0])["d"]["authentication"], obs_protocol::auth("hunter2", "sa", "ch"));
  // The identifier is a fresh upper-case UUID.
  const std::string id = Json::parse(socket.sent[1])["d"]["requestId"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(request("GetVersion")->size(), 1u);
  // The second request opens a connection of its own, hence index 1, and must not reuse the
  // identifier.
  EXPECT_NE(Json::parse(client->connections[1]->sent[1])["d"]["requestId"], id);
}

TEST_F(ObsTest, TestAnswersWithTheVersionOrTheFailure) {
  EXPECT_EQ(test(), "Connected to OBS 29.0.2");
  // A version that is a number is not converted to text. The connection still counts as working,
  // but the message ends after the space.
  peer.answers["GetVersion"] = ScriptedObs::ok({{"obsVersion", 29}});
  EXPECT_EQ(test(), "Connected to OBS ");
  DesktopSettings::setObsPassword("wrong");
  peer.password = "right";
  EXPECT_EQ(test(), kConnectMessage);
  peer.running = false;
  EXPECT_EQ(test(), kConnectMessage);
}

TEST_F(ObsTest, TheFirstOutcomeWins) {
  // OBS accepts and never answers: the time-out after 8 s, then nothing more.
  peer.answers.erase("GetVersion");
  auto outcomes = request("GetVersion");
  // 7.9 s and then 8.1 s in total bracket the 8 s time-out from both sides.
  loop.advance(7.9);
  EXPECT_TRUE(outcomes->empty());
  loop.advance(0.2);
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(outcomes->front().error().message, OBS::kTimeoutMessage);
  EXPECT_EQ(client->connections[0]->closeCode, 1000);
  // The connection fails after the time-out was reported. This late error must not become a second
  // outcome.
  client->connections[0]->drop("Connection reset by peer.");
  loop.advance(10);
  EXPECT_EQ(outcomes->size(), 1u);

  // A refusal ends the request before its timer; the timer is dropped.
  peer.answers["StopRecord"] = ScriptedObs::refused(501);
  outcomes = request("StopRecord");
  // Goes past the 8 s mark, where a timer left running would add a second outcome.
  loop.advance(10);
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(outcomes->front().error().message, "OBS refused StopRecord: code 501");

  // A send that fails.
  client->onOpen = [](FakeWebSocket& socket) {
    // Set before the hello is delivered, because the hello is what makes the client send.
    socket.sendError = "Broken pipe.";
    socket.deliver(R"({"op":0,"d":{}})");
  };
  outcomes = request("GetVersion");
  loop.advance(10);
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(outcomes->front().error().message, "OBS: Broken pipe.");
}

// The start/stop rules, case by case: what OBS is asked, what is recorded.
TEST_F(ObsTest, RecordingsStartAndStopAroundDictations) {
  struct Case {
    const char* name;
    std::function<void(ScriptedObs&)> arrange;
    // Steps: 'b' starts (a dictation begins), 'e' stops (it ends), '.' lets the requests finish.
    const char* steps;
    // The exact requests in order. An empty list means that no request reached OBS.
    std::vector<std::string> requests;
    std::size_t sessions;
    bool lastSessionEnded;
  };
  // Two rules run through the rows. Only a recording started here is stopped, so one already
  // running gets no StopRecord. And a stop that arrives during a start is remembered: with "be."
  // the recording still starts, is then stopped, and leaves one ended session. Repeated starts
  // send nothing more.
  const Case cases[] = {
      {"a dictation", nullptr, "b.e.", {"GetRecordStatus", "StartRecord", "StopRecord"}, 1, true},
      {"OBS control off", [](ScriptedObs&) { DesktopSettings::setObsEnabled(false); }, "b.e.", {}, 0, false},
      {"OBS not running", [](ScriptedObs& p) { p.running = false; }, "b.e.", {}, 0, false},
      {"OBS already recording",
       [](ScriptedObs& p) {
         p.answers["GetRecordStatus"] = ScriptedObs::ok({{"outputActive", true}});
       },
       "b.e.",
       {"GetRecordStatus"},
       0,
       false},
      {"the status fails, the start is still tried",
       [](ScriptedObs& p) { p.answers["GetRecordStatus"] = ScriptedObs::refused(600); },
       "b.e.",
       {"GetRecordStatus", "StartRecord", "StopRecord"},
       1,
       true},
      {"the start is refused",
       [](ScriptedObs& p) { p.answers["StartRecord"] = ScriptedObs::refused(500); },
       "b.e.",
       {"GetRecordStatus", "StartRecord"},
       0,
       false},
      {"a dictation shorter than the start", nullptr, "be.", {"GetRecordStatus", "StartRecord", "StopRecord"}, 1, true},
      {"a second start while one is in flight",
       nullptr,
       "bb.e.",
       {"GetRecordStatus", "StartRecord", "StopRecord"},
       1,
       true},
      {"a start while ours records", nullptr, "b.b.e.", {"GetRecordStatus", "StartRecord", "StopRecord"}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a clean peer and a new OBS. The setting is turned on again because one row
    // turns it off, and arrange comes last so that it can override these defaults.
    peer.reset();
    obs = std::make_shared<OBS>();
    DesktopSettings::setObsEnabled(true);
    if (c.arrange) c.arrange(peer);
    for (const char* step = c.steps; *step; ++step) {
      if (*step == 'b') obs->startRecordingIfEnabled();
      if (*step == 'e') obs->stopRecordingIfOurs();
      // Longer than the 8 s time-out, so even an unanswered request would be over.
      if (*step == '.') loop.advance(10);
    }
    EXPECT_EQ(peer.requests, c.requests);
    // No row may leave a wish, a pending start or an own recording behind, not even after a
    // refusal.
    EXPECT_FALSE(obs->wanted() || obs->starting() || obs->startedByUs());
    ASSERT_EQ(obs->sessions().size(), c.sessions);
    if (c.sessions) {
      EXPECT_EQ(obs->sessions().back().end.has_value(), c.lastSessionEnded);
    }
  }
}

TEST_F(ObsTest, SessionsKeepTheLatestFiftyWithTheirTimes) {
  std::vector<double> starts;
  // One more session than the limit of fifty: starts[0] is dropped, so the front is starts[1] and
  // the back starts[50].
  for (int i = 0; i < 51; ++i) {
    obs->startRecordingIfEnabled();
    loop.runUntilIdle();
    starts.push_back(obs->sessions().back().start);
    // The 4 s between start and stop are the length checked at the end. The extra second after the
    // stop lets its request finish before the next start.
    loop.advance(4);
    obs->stopRecordingIfOurs();
    loop.advance(1);
  }
  ASSERT_EQ(obs->sessions().size(), OBS::kMaxSessions);
  EXPECT_EQ(obs->sessions().front().start, starts[1]);
  EXPECT_EQ(obs->sessions().back().start, starts[50]);
  EXPECT_DOUBLE_EQ(*obs->sessions().back().end - obs->sessions().back().start, 4);
}

}  // namespace
