/*
 * Decides how a client reacts to each OBS frame, as functions that depend only on the frame and
 * the exchange. parseFrame turns text into a Frame and handle picks a handler by op. In a normal
 * run, Hello is answered with Identify, Identified with the request, and the matching response
 * ends the exchange. The sequence is driven by what OBS sends, as nothing is remembered between
 * frames.
 */
#include "video/obs_protocol.h"

#include <array>

#include "base/crypto.h"

namespace obs_protocol {
namespace {

enum Op : std::int64_t { kHello = 0, kIdentify = 1, kIdentified = 2, kRequest = 6, kRequestResponse = 7 };

// The pointer leads into `object`, so it is valid only while that object lives unchanged; callers
// keep the object in a local or in the frame.
const std::string* stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Returning an empty object for a missing or mistyped member lets callers search the result
// without another type check.
Json objectMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : Json::object();
}

Step onHello(const Frame& frame, const Exchange& exchange) {
  Json identify = {{"rpcVersion", 1}};
  Json challenge = objectMember(frame.d, "authentication");
  const auto* salt = stringMember(challenge, "salt");
  const auto* text = stringMember(challenge, "challenge");
  // Authentication is added only when both salt and challenge are present; otherwise Identify goes
  // out without it.
  if (salt && text) identify["authentication"] = auth(exchange.password, *salt, *text);
  return {Json{{"op", kIdentify}, {"d", identify}}, std::nullopt};
}

Step onIdentified(const Frame&, const Exchange& exchange) {
  return {Json{{"op", kRequest}, {"d", {{"requestType", exchange.type}, {"requestId", exchange.requestId}}}},
          std::nullopt};
}

Step onRequestResponse(const Frame& frame, const Exchange& exchange) {
  const auto* id = stringMember(frame.d, "requestId");
  // A response to some other request yields an empty step, so the connection keeps waiting.
  if (!id || *id != exchange.requestId) return {};
  Json status = objectMember(frame.d, "requestStatus");
  auto result = status.find("result");
  // Only a boolean true counts as success; a missing status is a refusal. Success without response
  // data still gives an empty object, so callers can look up keys directly.
  if (result != status.end() && result->is_boolean() && result->get<bool>()) {
    return {std::nullopt, Result<Json>(objectMember(frame.d, "responseData"))};
  }
  std::string detail;
  if (const auto* comment = stringMember(status, "comment")) {
    detail = *comment;
  } else {
    auto code = status.find("code");
    // Without a comment, a numeric code 42 reads "code 42", and a missing one "code ?".
    detail = "code " + (code == status.end() ? std::string("?")
                        : code->is_string()  ? code->get<std::string>()
                                             : code->dump());
  }
  return {std::nullopt, Result<Json>::failure("OBS refused " + exchange.type + ": " + detail)};
}

// The frames a request acts on, by op; every other op (events among them) is ignored.
struct Route {
  Op op;
  Step (*handler)(const Frame&, const Exchange&);
};
constexpr std::array kRoutes{Route{kHello, onHello}, Route{kIdentified, onIdentified},
                             Route{kRequestResponse, onRequestResponse}};

}  // namespace

std::optional<Frame> parseFrame(std::string_view text) {
  Json message = base::parseJson(text);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto op = message.find("op");
  if (op == message.end() || !op->is_number_integer()) return std::nullopt;
  Frame frame;
  // An unsigned op too large for int64 is no op we know; it is ignored like other unknown ops.
  frame.op = op->is_number_unsigned() && op->get<std::uint64_t>() > INT64_MAX ? -1 : op->get<std::int64_t>();
  frame.d = objectMember(message, "d");
  return frame;
}

std::string auth(const std::string& password, const std::string& salt, const std::string& challenge) {
  // The inner digest is passed on as Base64 text, not raw bytes; OBS computes the same value, so
  // encoding and order must both match.
  std::string secret = crypto::base64Encode(crypto::sha256(password + salt));
  return crypto::base64Encode(crypto::sha256(secret + challenge));
}

Step handle(const Frame& frame, const Exchange& exchange) {
  for (const auto& route : kRoutes) {
    if (route.op == frame.op) return route.handler(frame, exchange);
  }
  return {};
}

}  // namespace obs_protocol
