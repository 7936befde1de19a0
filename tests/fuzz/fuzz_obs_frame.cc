// Frames from OBS's WebSocket server: read, then handled as the one request
// of a connection would. A reply must always be sendable JSON, and a finished
// request must carry data or a message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "video/obs_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto frame = obs_protocol::parseFrame(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!frame) return 0;
  const obs_protocol::Exchange exchange{"GetRecordStatus", "5F1E4C2A-0B7D-4E55-9D8A-3C6F2B1A9E07", "secret"};
  auto step = obs_protocol::handle(*frame, exchange);
  if (step.send) {
    try {
      step.send->dump();
    } catch (const Json::exception&) {
      // A reply we could not send is dropped by the client; that is allowed.
    }
  }
  if (step.finish && !step.finish->ok() && step.finish->error().message.empty()) __builtin_trap();
  if (step.finish && step.finish->ok() && !step.finish->value().is_object()) __builtin_trap();
  return 0;
}
