#pragma once
// The obs-websocket 5 messages one request exchanges with OBS: reading a
// frame, the authentication value, and what the client does with each frame
// it receives. No I/O and no state of its own; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace obs_protocol {

// One message from OBS: its "op" and its "d" object (empty when missing or not an object).
struct Frame {
  std::int64_t op = 0;
  Json d = Json::object();
};

// None for text that is not a JSON object with an integer "op"; such
// messages are ignored.
std::optional<Frame> parseFrame(std::string_view text);

// Base64(SHA-256(Base64(SHA-256(password + salt)) + challenge)).
std::string auth(const std::string& password, const std::string& salt, const std::string& challenge);

// The one request a connection makes.
struct Exchange {
  std::string type;       // e.g. "GetRecordStatus"
  std::string requestId;  // matched against the response
  std::string password;   // "" when none is set
};

// What to do after a frame: send a message, finish the request, or neither (wait on).
struct Step {
  std::optional<Json> send;
  std::optional<Result<Json>> finish;
};

Step handle(const Frame& frame, const Exchange& exchange);

}  // namespace obs_protocol
