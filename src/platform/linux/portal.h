#pragma once
// A client of the XDG desktop portals on one D-Bus connection, for the portal
// backends of a Wayland session. Every call is asynchronous and answers on
// the main loop; nothing here blocks. The app id is registered with the
// portal before the first call (portals from 1.21 refuse host apps without
// one); calls made meanwhile wait for it. Main thread only.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace linux_platform::portal {

inline constexpr char kBusName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kObjectPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kGlobalShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
// The credential-store account of the kept consent to send keys (the
// RemoteDesktop session's restore token).
inline constexpr char kRestoreTokenAccount[] = "remoteDesktop.restoreToken";

// The answer of a method that answers through a Request object.
struct Response {
  // 0 success, 1 the user cancelled, 2 another ending (as the portal says);
  // -1 the call itself failed (no portal, no such interface): see `error`.
  int code = -1;
  GVariant* results = nullptr;  // a{sv}, owned; never null
  std::string error;

  Response() = default;
  Response(int c, GVariant* r, std::string e);
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  Response(Response&& other) noexcept;
  Response& operator=(Response&& other) noexcept;
  ~Response();

  // The string result `key`, empty when there is none.
  std::string string(const char* key) const;
};

class Portal : public std::enable_shared_from_this<Portal> {
 public:
  // `bus` is referenced; `appId` matches the installed <appId>.desktop.
  static std::shared_ptr<Portal> create(GDBusConnection* bus, std::string appId);
  ~Portal();

  // Calls `method` of `interface` whose answer is a Response signal on a
  // Request object. `arguments` builds the call's parameters around the
  // handle token it is given (put it in the options as "handle_token"); the
  // Response is subscribed to before the call is made.
  void request(const std::string& interface, const std::string& method,
               std::function<GVariant*(const std::string& handleToken)> arguments, std::function<void(Response)> done);
  // A plain method call; `done` (may be empty) gets the reply or an error text.
  void call(const std::string& interface, const std::string& method, GVariant* parameters,
            std::function<void(GVariant* reply, const std::string& error)> done = nullptr);
  // Calls `handler(signal name, parameters)` for each signal of `interface` on the portal object.
  guint subscribe(const std::string& interface, std::function<void(const std::string&, GVariant*)> handler);
  void unsubscribe(guint subscription);
  // A fresh token for handle_token / session_handle_token options.
  std::string token(const std::string& prefix);

  GDBusConnection* bus() const { return bus_; }

 private:
  Portal(GDBusConnection* bus, std::string appId);
  void whenRegistered(std::function<void()> then);

  GDBusConnection* bus_;
  std::string appId_;
  enum class Registration { none, pending, done } registration_ = Registration::none;
  std::vector<std::function<void()>> waiting_;
  unsigned tokens_ = 0;
};

// Whether the session bus has (or can start) the portal. Blocks briefly: call
// at start-up, before the main loop runs.
bool available(GDBusConnection* bus);
// The version of the portal's `interface`, 0 when the desktop does not offer
// it. Blocks briefly, like available().
int interfaceVersion(GDBusConnection* bus, const char* interface);

}  // namespace linux_platform::portal
