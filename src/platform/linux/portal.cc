/*
 * Talks to the desktop portal over D-Bus with asynchronous calls that report through callbacks.
 * Portal::request and Portal::call both pass through whenRegistered, which holds them back until
 * the attempt to register the app id has been answered. A call is finished by its D-Bus reply,
 * while a request is finished by a later Response signal, or by the reply if that is an error. The
 * two free functions at the end instead block while they ask the bus.
 */
#include "platform/linux/portal.h"

#include <algorithm>
#include <utility>

#include "base/main_thread.h"

namespace linux_platform::portal {
namespace {

constexpr char kRegistry[] = "org.freedesktop.host.portal.Registry";

// Takes over the error and frees it, so the caller must not use it afterwards. Null gives "unknown
// error".
std::string errorText(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A call of `request()` between its Response subscription and its answer.
struct PendingRequest {
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  std::function<void(Response)> done;

  // Reached from the Response signal and from a failed call. Whichever comes first empties done,
  // so the other returns at once and the callback runs once.
  void finish(Response response) {
    if (!done) return;
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
    auto callback = std::move(done);
    // A moved-from std::function may still hold something, and the check at the top relies on it
    // being empty.
    done = nullptr;
    callback(std::move(response));
  }
};

using PendingPtr = std::shared_ptr<PendingRequest>;

// Frees the subscription's own PendingPtr. The method call has a second one on the heap, freed by
// its reply handler, so neither depends on how long the other lasts.
void deletePending(gpointer data) { delete static_cast<PendingPtr*>(data); }

struct CallDone {
  std::function<void(GVariant*, const std::string&)> done;
};

struct SignalHandler {
  std::function<void(const std::string&, GVariant*)> handler;
};

}  // namespace

// Takes over the caller's reference to r without adding one. Null becomes an empty dictionary, so
// results is null only after a move.
Response::Response(int c, GVariant* r, std::string e)
    : code(c), results(r ? r : g_variant_ref_sink(g_variant_new("a{sv}", nullptr))), error(std::move(e)) {}

Response::Response(Response&& other) noexcept
    : code(other.code), results(std::exchange(other.results, nullptr)), error(std::move(other.error)) {}

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    if (results) g_variant_unref(results);
    code = other.code;
    results = std::exchange(other.results, nullptr);
    error = std::move(other.error);
  }
  return *this;
}

Response::~Response() {
  if (results) g_variant_unref(results);
}

// The lookup borrows the text from results, and returning it makes a copy. A missing key and a
// value that is not a string both give an empty string, as does a moved-from Response.
std::string Response::string(const char* key) const {
  const char* value = nullptr;
  if (results && g_variant_lookup(results, key, "&s", &value) && value) return value;
  return {};
}

// The object has to be owned by a shared_ptr: whenRegistered takes a weak pointer to it, and with
// an empty one the queued calls would never run.
std::shared_ptr<Portal> Portal::create(GDBusConnection* bus, std::string appId) {
  return std::shared_ptr<Portal>(new Portal(bus, std::move(appId)));
}

Portal::Portal(GDBusConnection* bus, std::string appId)
    : bus_(static_cast<GDBusConnection*>(g_object_ref(bus))), appId_(std::move(appId)) {}

Portal::~Portal() { g_object_unref(bus_); }

// The counter keeps tokens of one Portal distinct: with tokens_ at 4, prefix "r" gives
// "quillet_r5".
std::string Portal::token(const std::string& prefix) { return "quillet_" + prefix + std::to_string(++tokens_); }

// Register must be the connection's first portal call; older portals do not
// have it (and do not need it).
void Portal::whenRegistered(std::function<void()> then) {
  DCHECK_ON_MAIN_THREAD();
  // Once registration is settled, the call runs before this method returns; until then it is
  // queued and runs later from the main loop.
  if (registration_ == Registration::done) {
    then();
    return;
  }
  waiting_.push_back(std::move(then));
  if (registration_ == Registration::pending) return;
  registration_ = Registration::pending;
  // The reply may come after the Portal is gone, so the handler gets a weak pointer instead of
  // keeping the Portal alive.
  auto* weak = new std::weak_ptr<Portal>(weak_from_this());
  g_dbus_connection_call(
      bus_, kBusName, kObjectPath, kRegistry, "Register", g_variant_new("(sa{sv})", appId_.c_str(), nullptr), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Portal>> weak(static_cast<std::weak_ptr<Portal>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        // No error stops the queue: a portal without Register is expected and passed over
        // silently, other failures are printed, and the waiting calls go out either way.
        if (error) {
          const bool older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE);
          if (!older) g_printerr("Quillet: the desktop portal did not register the app id: %s\n", error->message);
          g_error_free(error);
        }
        auto self = weak->lock();
        if (!self) return;
        // Set before the queue runs, so a call made from inside one of the waiting calls goes out
        // directly instead of joining a queue nobody would run again.
        self->registration_ = Registration::done;
        auto waiting = std::move(self->waiting_);
        self->waiting_.clear();
        for (auto& call : waiting) call();
      },
      weak);
}

void Portal::request(const std::string& interface, const std::string& method,
                     std::function<GVariant*(const std::string&)> arguments, std::function<void(Response)> done) {
  // Capturing this is enough: the lambda runs either inside this call or from the Portal's own
  // queue, while the register handler holds a shared_ptr.
  whenRegistered([this, interface, method, arguments = std::move(arguments), done = std::move(done)]() mutable {
    std::string sender = g_dbus_connection_get_unique_name(bus_) ? g_dbus_connection_get_unique_name(bus_) : "";
    // The portal derives the request's path from the sender's unique name: ":1.42" becomes "1_42",
    // so with token "quillet_r5" the path ends in "/request/1_42/quillet_r5".
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string handleToken = token("r");
    const std::string path = std::string(kObjectPath) + "/request/" + sender + "/" + handleToken;
    auto pending = std::make_shared<PendingRequest>();
    pending->bus = bus_;
    pending->done = std::move(done);
    // Subscribing before the call is sent means that a quick Response cannot be missed. The path
    // is known in advance because we choose the token.
    pending->subscription = g_dbus_connection_signal_subscribe(
        bus_, kBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          guint32 code = 2;
          GVariant* results = nullptr;
          // The @ format hands out a new reference to the dictionary, which Response takes over.
          g_variant_get(parameters, "(u@a{sv})", &code, &results);
          (*static_cast<PendingPtr*>(data))->finish(Response(static_cast<int>(code), results, {}));
        },
        new PendingPtr(pending), deletePending);
    // The arguments must carry handleToken as the handle_token option, or the Response would come
    // under a path nobody listens on.
    g_dbus_connection_call(
        bus_, kBusName, kObjectPath, interface.c_str(), method.c_str(), arguments(handleToken), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PendingPtr> pending(static_cast<PendingPtr*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) g_variant_unref(reply);
          // A successful reply only says that the request was accepted; the result follows by
          // signal, with no time limit here. On failure no Response is awaited, and the callback
          // gets code -1 with the error text.
          if (error) (*pending)->finish(Response(-1, nullptr, errorText(error)));
        },
        new PendingPtr(pending));
  });
}

void Portal::call(const std::string& interface, const std::string& method, GVariant* parameters,
                  std::function<void(GVariant*, const std::string&)> done) {
  // The call may wait in the queue, so a floating value is made ours here and released once the
  // message has been handed to GDBus.
  g_variant_ref_sink(parameters);
  whenRegistered([this, interface, method, parameters, done = std::move(done)]() mutable {
    g_dbus_connection_call(
        bus_, kBusName, kObjectPath, interface.c_str(), method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<CallDone> call(static_cast<CallDone*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          const std::string text = error ? errorText(error) : "";
          // The reply is null on failure and released right after the callback, which must take
          // its own reference to keep it.
          if (call->done) call->done(reply, text);
          if (reply) g_variant_unref(reply);
        },
        new CallDone{std::move(done)});
    g_variant_unref(parameters);
  });
}

// With no member name given, the handler gets all signals of the interface on the portal's object
// and tells them apart by the name. It is owned by the subscription and lives until the returned
// id is unsubscribed.
guint Portal::subscribe(const std::string& interface, std::function<void(const std::string&, GVariant*)> handler) {
  return g_dbus_connection_signal_subscribe(
      bus_, kBusName, interface.c_str(), nullptr, kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
         gpointer data) { static_cast<SignalHandler*>(data)->handler(signal, parameters); },
      new SignalHandler{std::move(handler)}, [](gpointer data) { delete static_cast<SignalHandler*>(data); });
}

void Portal::unsubscribe(guint subscription) {
  if (subscription) g_dbus_connection_signal_unsubscribe(bus_, subscription);
}

// Looks for a portal that is running and then for one the bus could start. Each question blocks
// for up to 2 seconds, so 4 at worst; one that fails is skipped and the other still counts.
bool available(GDBusConnection* bus) {
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) continue;
    GVariantIter* names = nullptr;
    const char* name = nullptr;
    bool found = false;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &name)) found = found || std::string(name) == kBusName;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    if (found) return true;
  }
  return false;
}

// Blocks for up to 2 seconds. Zero stands for no answer, an error reply or a version that is not a
// uint32, so callers cannot tell these apart.
int interfaceVersion(GDBusConnection* bus, const char* interface) {
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return 0;
  GVariant* value = nullptr;
  // The property arrives wrapped in a variant, and unpacking it gives a reference that is released
  // separately from the reply.
  g_variant_get(reply, "(v)", &value);
  const int version =
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? static_cast<int>(g_variant_get_uint32(value)) : 0;
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

}  // namespace linux_platform::portal
