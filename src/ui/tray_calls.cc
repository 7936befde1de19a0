/*
 * Checks messages from the tray page and pairs method names with the Tray members that serve them.
 * A raw body passes through parse, the call's method name through find, and the row found supplies
 * the handler to run on the tray. Lookup, listing and JSON description all read the same constant
 * table, so they cannot disagree.
 */
#include "ui/tray_calls.h"

#include <algorithm>
#include <array>
#include <limits>

#include "ui/tray.h"

namespace {

// Wraps a member function as a plain function, because a row stores an ordinary function pointer.
// The member is a template argument, so nothing has to be captured.
template <void (Tray::*Call)(const TrayCall&)>
void on(Tray& tray, const TrayCall& call) {
  (tray.*Call)(call);
}

using enum TrayMethod::Answer;

constexpr auto kMethods = std::to_array<TrayMethod>({
    {"items", {}, now, on<&Tray::callItems>},
    {"copy", "id", now, on<&Tray::callCopy>},
    {"open", "id", now, on<&Tray::callOpen>},
    {"edit", "id", now, on<&Tray::callEdit>},
    {"delete", "id", delayed, on<&Tray::callDelete>},
    {"editor", {}, now, on<&Tray::callEditor>},
    {"upload", {}, now, on<&Tray::callUpload>},
    {"settings", {}, now, on<&Tray::callSettings>},
    {"quit", {}, never, on<&Tray::callQuit>},
    {"link", "url", now, on<&Tray::callLink>},
});

}  // namespace

std::string TrayCall::text(const char* name) const {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace tray_calls {

std::span<const TrayMethod> methods() { return kMethods; }

const TrayMethod* find(std::string_view method) {
  auto it =
      std::find_if(kMethods.begin(), kMethods.end(), [method](const TrayMethod& m) { return m.method == method; });
  return it == kMethods.end() ? nullptr : &*it;
}

std::optional<TrayCall> parse(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto id = body.find("id");
  auto method = body.find("method");
  if (id == body.end() || !id->is_number_integer() || method == body.end() || !method->is_string()) {
    return std::nullopt;
  }
  // Ids above the int64 range are refused, because 9223372036854775808 would turn negative in the
  // conversion below and the answer would carry an id the page never sent.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  TrayCall call{id->get<std::int64_t>(), method->get<std::string>()};
  auto args = body.find("args");
  if (args != body.end() && args->is_object()) call.args = *args;
  return call;
}

Json describe() {
  Json rows = Json::array();
  for (const auto& m : kMethods) {
    const char* answer = m.answer == now ? "now" : m.answer == delayed ? "delayed" : "never";
    rows.push_back({{"method", m.method}, {"arg", m.arg}, {"answer", answer}});
  }
  return rows;
}

}  // namespace tray_calls
