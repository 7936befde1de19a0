/*
 * Builds and sends one authenticated HTTP request to Gemini or OpenAI and turns the reply into an
 * Answer that callers can judge. send joins the configured base address and the path, checks that
 * the key may go there, puts it in a header and hands the request to the shared HTTP client; the
 * reply passes through readAnswer to the caller's completion. speechFailure maps an Answer to an
 * error for the user, and checkKey combines both steps on the model list. Apart from the time-out
 * override, nothing is kept between calls.
 */
#include "cloud/cloud_service.h"

#include <cstdlib>

#include "base/text.h"
#include "platform/http_client.h"
#include "speech/speech_config.h"

namespace QLCloudService {
namespace {

struct Address {
  std::string scheme;
  std::string host;
};

// Scheme and host of an absolute http(s) address; none for anything else
// (other schemes, no host, blanks or control characters).
std::optional<Address> parse(const std::string& url) {
  // The unsigned type matters: as negative signed chars, bytes from 0x80 up would pass for control
  // characters.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  const std::string lower = text::lowercased(url);
  Address address;
  std::size_t rest = 0;
  if (lower.rfind("https://", 0) == 0) {
    address.scheme = "https";
    rest = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    address.scheme = "http";
    rest = 7;
  } else {
    return std::nullopt;
  }
  std::string authority = lower.substr(rest, lower.find_first_of("/?#", rest) - rest);
  // User information must go before the cut at ':' below: "user:pw@h:80" becomes "h:80", where the
  // cut would otherwise find "user" as the host.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.rfind('[', 0) == 0) {
    // An IPv6 host keeps its brackets, the form isLoopback compares: "[::1]:8080" gives "[::1]".
    // Without a ']' npos + 1 wraps to 0, so the host is empty and the address is rejected below.
    address.host = authority.substr(0, authority.find(']') + 1);
  } else {
    address.host = authority.substr(0, authority.find(':'));
  }
  if (address.host.empty()) return std::nullopt;
  return address;
}

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

std::string keyHeaderName(const std::string& provider) {
  return isGemini(provider) ? "x-goog-api-key" : "Authorization";
}

std::string keyHeaderValue(const std::string& provider, const std::string& key) {
  return isGemini(provider) ? key : "Bearer " + key;
}

}  // namespace

bool isGemini(const std::string& provider) { return provider == "gemini"; }

std::string displayName(const std::string& provider) { return isGemini(provider) ? "Gemini" : "OpenAI"; }

QLTranscribeError noKeyFailure(const std::string& provider) {
  return {"No " + displayName(provider) + " key yet (Settings > Speech).", FailureKind::noKey};
}

std::string baseURL(const std::string& provider) {
  const bool gemini = isGemini(provider);
  std::string base = text::trimmed(QLSpeechConfig::serviceAddress(provider));
  // parse only validates here; the result is the setting itself, with its own letter case and
  // path. Having passed, it contains a host, so the loop below stops before the string is empty.
  if (!parse(base)) return gemini ? kGeminiDefaultBase : kOpenAIDefaultBase;
  while (base.back() == '/') base.pop_back();
  return base;
}

bool mayCarryKey(const std::string& url) {
  auto address = parse(url);
  return address && (address->scheme == "https" || isLoopback(address->host));
}

double timeout(double normal) {
  // The initialiser runs once, on the first call from whichever thread, so later changes to the
  // variable have no effect.
  static const double override = [] {
    const char* value = std::getenv("QUILLET_CLOUD_TIMEOUT");
    char* end = nullptr;
    double seconds = value ? std::strtod(value, &end) : 0;
    // An end equal to value means no number was read. "abc", "0" and "-5" all give 0.0, which
    // stands for no override, while "2.5" replaces every caller's normal.
    return value && end != value && seconds > 0 ? seconds : 0.0;
  }();
  return override > 0 ? override : normal;
}

Answer readAnswer(const std::optional<std::string>& transportError, int status, const std::string& body) {
  Answer answer;
  answer.transportError = transportError;
  answer.status = status;
  if (transportError) return answer;
  Json parsed = base::parseJson(body);
  // Any other body leaves the default empty object in place, so errorMessage can call find on it
  // without checking the type.
  if (parsed.is_object()) answer.object = std::move(parsed);
  return answer;
}

std::string errorMessage(const Json& object) {
  auto error = object.find("error");
  if (error == object.end() || !error->is_object()) return "";
  auto message = error->find("message");
  return message != error->end() && message->is_string() ? message->get<std::string>() : "";
}

std::optional<QLTranscribeError> speechFailure(const std::string& provider, const Answer& answer) {
  const std::string name = displayName(provider);
  if (answer.transportError) {
    return QLTranscribeError{name + " could not be reached: " + *answer.transportError, FailureKind::unreachable};
  }
  if (answer.status == 200) return std::nullopt;
  const std::string message = errorMessage(answer.object);
  // A 400 counts as a refused key only if the service's message mentions "api key" in any letter
  // case; other 400s fall through to the general sentence.
  if (answer.status == 401 || answer.status == 403 ||
      (answer.status == 400 && text::lowercased(message).find("api key") != std::string::npos)) {
    return QLTranscribeError{name + " rejected the key.", FailureKind::keyRefused};
  }
  if (answer.status == 429) {
    return QLTranscribeError{name + " says the key is over its limit or out of credit.", FailureKind::rateLimited};
  }
  const std::string head = name + " failed (HTTP " + std::to_string(answer.status) + ")";
  const FailureKind kind =
      answer.status >= 500 && answer.status <= 599 ? FailureKind::serviceFailing : FailureKind::other;
  // A 503 without a message reads "OpenAI failed (HTTP 503)." and is of kind serviceFailing; a 404
  // gets the same sentence with its own number and kind other.
  return QLTranscribeError{message.empty() ? head + "." : head + ": " + text::graphemePrefix(message, 140), kind};
}

void send(Request request, std::function<void(const Answer&)> completion) {
  const std::string url = baseURL(request.provider) + request.path;
  // The check covers the joined address and comes before the key is put into a header. On refusal
  // the completion runs inside this call, so callers must be ready for it before send returns.
  if (!mayCarryKey(url)) {
    Answer refused;
    refused.transportError = "Keys are sent only over https, or to a server on this computer.";
    completion(refused);
    return;
  }
  platform::HttpRequest http;
  http.method = request.method;
  http.url = url;
  http.timeout = request.timeout;
  http.headers.emplace_back(keyHeaderName(request.provider), keyHeaderValue(request.provider, request.key));
  if (!request.contentType.empty()) http.headers.emplace_back("Content-Type", request.contentType);
  http.body = std::move(request.body);
  platform::HttpClient::shared().send(std::move(http),
                                      [completion = std::move(completion)](const platform::HttpResponse& response) {
                                        completion(readAnswer(response.error, response.status, response.body));
                                      });
}

void checkKey(const std::string& provider, const std::string& key, std::function<void(Result<void>)> completion) {
  Request request;
  request.provider = provider;
  request.key = text::trimmed(key);
  request.method = "GET";
  request.path = isGemini(provider) ? "/v1beta/models" : "/v1/models";
  request.timeout = timeout(30);
  send(std::move(request), [provider, completion = std::move(completion)](const Answer& answer) {
    if (auto failure = speechFailure(provider, answer)) {
      completion(Result<void>(*failure));
    } else {
      completion(Result<void>());
    }
  });
}

}  // namespace QLCloudService
