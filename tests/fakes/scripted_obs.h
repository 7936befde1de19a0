#pragma once
// OBS as the fake WebSocket client's peer, for tests of what talks to OBS.

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakes/fake_websocket.h"
#include "video/obs_protocol.h"

// A scripted OBS on the fake socket: greets (with a challenge when it has a
// password), closes with 4009 on a wrong answer, and answers each request
// type from `answers` (a missing type is never answered).
struct ScriptedObs {
  explicit ScriptedObs(FakeWebSocketClient& client) {
    reset();
    client.onOpen = [this](FakeWebSocket& socket) {
      if (!running) return socket.drop("Connection refused.");
      Json hello = {{"op", 0}, {"d", {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}}}};
      if (!password.empty()) hello["d"]["authentication"] = {{"challenge", "ch"}, {"salt", "sa"}};
      socket.deliver(hello.dump());
    };
    client.onSend = [this](FakeWebSocket& socket, const std::string& text) {
      Json message = Json::parse(text);
      if (message["op"] == 1) {
        if (!password.empty() && message["d"].value("authentication", "") != obs_protocol::auth(password, "sa", "ch")) {
          return socket.drop("The WebSocket stream was gracefully closed at both endpoints.");
        }
        // An event before Identified and a response to someone else: both to be ignored.
        socket.deliver(R"({"op":5,"d":{"eventType":"ExitStarted"}})");
        socket.deliver(R"({"op":2,"d":{"negotiatedRpcVersion":1}})");
        return;
      }
      const std::string type = message["d"]["requestType"];
      requests.push_back(type);
      auto answer = answers.find(type);
      if (answer == answers.end()) return;
      socket.deliver(
          Json{{"op", 7}, {"d", {{"requestId", "someone else"}, {"requestStatus", {{"result", true}}}}}}.dump());
      Json d = answer->second;
      d["requestId"] = message["d"]["requestId"];
      d["requestType"] = type;
      socket.deliver(Json{{"op", 7}, {"d", d}}.dump());
    };
  }
  static Json ok(Json data = Json::object()) {
    return {{"requestStatus", {{"result", true}, {"code", 100}}}, {"responseData", std::move(data)}};
  }
  static Json refused(int code) { return {{"requestStatus", {{"result", false}, {"code", code}}}}; }
  // OBS running without a password and not recording.
  void reset() {
    running = true;
    password.clear();
    answers = {{"GetVersion", ok({{"obsVersion", "29.0.2"}})},
               {"GetRecordStatus", ok({{"outputActive", false}})},
               {"StartRecord", ok()},
               {"StopRecord", ok()}};
    requests.clear();
  }

  bool running = true;
  std::string password;
  std::map<std::string, Json> answers;
  std::vector<std::string> requests;
};
