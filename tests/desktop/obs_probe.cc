// Asks the OBS the app is set up for (port and password from the app's own
// settings and keyring) through the app's OBS client, and prints the answer:
//   obs_probe test     the settings screen's connection test message
//   obs_probe status   "recording" or "idle" (or the failure's message)

#include <cstdio>
#include <future>
#include <string>

#include "platform/credential_store.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/websocket_beast.h"
#include "video/obs.h"

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "test";
  platform::CredentialStore::setShared(linux_platform::makeSecretServiceStore());
  platform::WebSocketClient::setShared(linux_platform::makeBeastWebSocketClient());
  std::promise<std::string> answer;
  if (what == "status") {
    OBS::shared().request("GetRecordStatus", [&answer](const Result<Json>& result) {
      if (!result.ok()) return answer.set_value(result.error().message);
      answer.set_value(result.value().value("outputActive", false) ? "recording" : "idle");
    });
  } else {
    OBS::shared().test([&answer](const std::string& message) { answer.set_value(message); });
  }
  std::printf("%s\n", answer.get_future().get().c_str());
  platform::WebSocketClient::setShared(nullptr);
  return 0;
}
