#pragma once
// Boost.Beast behind platform::WebSocketClient. Only the executable's main()
// and the integration tests include this.

#include <memory>

#include "platform/websocket.h"

namespace linux_platform {

// One thread runs every connection's I/O; it is also the thread the
// connection events arrive on.
std::shared_ptr<platform::WebSocketClient> makeBeastWebSocketClient();

}  // namespace linux_platform
