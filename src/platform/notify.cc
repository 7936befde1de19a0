/*
 * Holds notifications back until the permission request is answered, then sends them directly. The
 * first post moves the state to Asking and starts the request; answered moves it to Ready and
 * empties the list. Posts run as main-queue tasks, which is why there is no lock.
 */
#include "platform/notify.h"

#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/dispatch.h"
#include "platform/user_notifications.h"

namespace Notify {
namespace {

enum class State { NotAsked, Asking, Ready };

// Main queue only.
State state = State::NotAsked;
std::vector<std::pair<std::string, std::string>> waiting;

void send(const std::string& title, const std::string& body) {
  // A fresh identifier each time, so a second "Transcribed x" does not replace the first.
  platform::UserNotifications::shared().add(crypto::makeUUID(), title, body);
}

void answered() {
  state = State::Ready;
  auto pending = std::exchange(waiting, {});
  for (const auto& [title, body] : pending) send(title, body);
}

}  // namespace

void post(const std::string& title, const std::string& body) {
  dispatch::main().async([title, body] {
    if (state == State::Ready) {
      send(title, body);
      return;
    }
    waiting.emplace_back(title, body);
    if (state == State::Asking) return;
    state = State::Asking;
    // The answer may arrive on another thread or inside this call; queueing brings it to the main
    // queue either way.
    platform::UserNotifications::shared().requestAuthorization([] { dispatch::main().async(answered); });
  });
}

void resetForTesting() {
  state = State::NotAsked;
  waiting.clear();
}

}  // namespace Notify
