// OBS requests through the Boost.Beast client against an obs-websocket
// server on 127.0.0.1: identifying with and without a password, a wrong
// password, a server that never answers, and a port nobody listens on.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "fakes/fake_services.h"
#include "integration/test_obs_server.h"
#include "platform/linux/websocket_beast.h"
#include "triggers/desktop_settings.h"
#include "video/obs.h"

namespace {

using namespace std::chrono_literals;

class ObsWebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::WebSocketClient::setShared(linux_platform::makeBeastWebSocketClient()); }
  void TearDown() override { platform::WebSocketClient::setShared(nullptr); }

  void useServer(const TestObsServer& server, const std::string& password) {
    DesktopSettings::setObsPort(server.port());
    DesktopSettings::setObsPassword(password);
  }
  // The connection test's message (with a generous safety limit, not a timing check).
  std::string test() {
    auto message = std::make_shared<std::promise<std::string>>();
    obs->test([message](const std::string& m) { message->set_value(m); });
    auto answer = message->get_future();
    if (answer.wait_for(30s) != std::future_status::ready) return "no answer";
    return answer.get();
  }
  // Waits until the server has seen `n` connections closed by the client.
  TestObsServer::Log closedLog(TestObsServer& server, std::size_t n) {
    for (int i = 0; i < 300 && server.log().clientCloseCodes.size() < n; ++i) std::this_thread::sleep_for(10ms);
    return server.log();
  }

  FakeServices services;
  std::shared_ptr<OBS> obs = std::make_shared<OBS>();
};

TEST_F(ObsWebSocketTest, ConnectsWithAndWithoutAPasswordAndClosesNormally) {
  for (std::string password : {"", "supersecretpassword"}) {
    SCOPED_TRACE(password.empty() ? "no password" : "password");
    TestObsServer server(password);
    useServer(server, password);
    EXPECT_EQ(test(), "Connected to OBS 30.0.0");
    auto log = closedLog(server, 1);
    EXPECT_EQ(log.requests, std::vector<std::string>{"GetVersion"});
    EXPECT_EQ(log.clientCloseCodes, std::vector<int>{1000});
  }
}

TEST_F(ObsWebSocketTest, FailuresGiveTheirMessages) {
  TestObsServer server("right");
  useServer(server, "wrong");
  const std::string connectMessage = "Could not connect to OBS on port " + std::to_string(server.port()) +
                                     ". Is OBS open with its WebSocket server on?";
  EXPECT_EQ(test(), connectMessage);  // closed with 4009

  server.silent = true;
  obs->timeout = 0.3;
  EXPECT_EQ(test(), OBS::kTimeoutMessage);
  EXPECT_EQ(closedLog(server, 1).clientCloseCodes, std::vector<int>{1000});
}

TEST_F(ObsWebSocketTest, ARefusedConnectionNamesThePort) {
  int port = 0;
  {
    TestObsServer closed;
    port = closed.port();
  }
  DesktopSettings::setObsPort(port);
  EXPECT_EQ(test(),
            "Could not connect to OBS on port " + std::to_string(port) + ". Is OBS open with its WebSocket server on?");
}

}  // namespace
