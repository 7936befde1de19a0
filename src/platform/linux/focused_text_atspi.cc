// The selected text of another application's focused element through
// AT-SPI, spoken directly over a private GDBus connection to the
// accessibility bus. libatspi is not used: it shares one bus connection
// with our own process's accessibility bridge (GTK answers screen readers
// through it on the main thread), keeps unlocked caches, and dispatches on
// the default main context, so driving it from a background queue would
// race with the main thread. GDBus calls are thread-safe and take a timeout
// each; a mutex still keeps one question at a time.

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

// Bounds the search in applications with very large trees (web pages).
constexpr std::size_t kMaxVisited = 3000;

using Kind = platform::FocusedTextAnswer::Kind;

struct Node {
  std::string bus;
  std::string path;
};

class Deadline {
 public:
  explicit Deadline(double seconds) : end_(g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6)) {}
  // Milliseconds left for one call; 0 when the budget is spent.
  int remainingMs() const {
    const gint64 left = (end_ - g_get_monotonic_time()) / 1000;
    return left <= 0 ? 0 : static_cast<int>(std::min<gint64>(left, G_MAXINT));
  }

 private:
  gint64 end_;
};

class AtspiFocusedText final : public AtspiDesktop {
 public:
  ~AtspiFocusedText() override {
    if (bus_) g_object_unref(bus_);
  }

  platform::FocusedTextAnswer selection(int pid, double timeoutSeconds) override {
    std::lock_guard lock(mutex_);
    const Deadline deadline(timeoutSeconds);
    if (pid <= 0 || !connect(deadline)) return {};
    for (const Node& app : applications(pid, deadline)) {
      if (auto focused = focusedNode(app, deadline)) return selectedText(*focused, deadline);
    }
    return {};
  }

  std::optional<platform::RunningApplication> activeApplication(double timeoutSeconds) override {
    std::lock_guard lock(mutex_);
    const Deadline deadline(timeoutSeconds);
    if (!connect(deadline)) return std::nullopt;
    const Node desktop{ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT};
    for (const Node& app : children(desktop, deadline)) {
      // Our own bridge answers on the main thread, which may be the one asking.
      const int process = processOf(app, deadline);
      if (process == static_cast<int>(getpid())) continue;
      for (const Node& window : children(app, deadline)) {
        auto bits = states(window, deadline);
        if (!bits || !has(*bits, ATSPI_STATE_ACTIVE)) continue;
        return platform::RunningApplication{0, process, nameOf(app, deadline)};
      }
    }
    return std::nullopt;
  }

 private:
  // Calls `method` and returns its reply, or nullptr on error or timeout.
  GVariant* call(const Node& node, const char* interface, const char* method, GVariant* parameters,
                 const char* replyType, const Deadline& deadline) {
    const int timeout = deadline.remainingMs();
    if (timeout == 0 || !bus_) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, node.bus.c_str(), node.path.c_str(), interface, method, parameters,
                                    G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &error);
    if (error) {
      // A closed connection is opened again on the next question.
      if (g_dbus_connection_is_closed(bus_)) {
        g_object_unref(bus_);
        bus_ = nullptr;
      }
      g_error_free(error);
    }
    return reply;
  }

  bool connect(const Deadline& deadline) {
    if (bus_) return true;
    std::string address;
    if (const char* fromEnvironment = g_getenv("AT_SPI_BUS_ADDRESS"); fromEnvironment && *fromEnvironment) {
      address = fromEnvironment;
    } else {
      GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (!session) return false;
      GVariant* reply = g_dbus_connection_call_sync(
          session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
          G_DBUS_CALL_FLAGS_NONE, std::max(deadline.remainingMs(), 1), nullptr, nullptr);
      g_object_unref(session);
      if (!reply) return false;
      const gchar* text = nullptr;
      g_variant_get(reply, "(&s)", &text);
      address = text ? text : "";
      g_variant_unref(reply);
    }
    if (address.empty()) return false;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    return bus_ != nullptr;
  }

  std::vector<Node> children(const Node& node, const Deadline& deadline) {
    std::vector<Node> out;
    GVariant* reply = call(node, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren", nullptr, "(a(so))", deadline);
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
      if (std::string(path) != ATSPI_DBUS_PATH_NULL) out.push_back({bus, path});
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
  }

  // The state bits, or none when the object did not answer.
  std::optional<std::uint64_t> states(const Node& node, const Deadline& deadline) {
    GVariant* reply = call(node, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState", nullptr, "(au)", deadline);
    if (!reply) return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(au)", &iter);
    std::uint64_t bits = 0;
    guint32 word = 0;
    for (int shift = 0; shift < 64 && g_variant_iter_next(iter, "u", &word); shift += 32) {
      bits |= static_cast<std::uint64_t>(word) << shift;
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return bits;
  }

  static bool has(std::uint64_t bits, AtspiStateType state) { return (bits >> state) & 1u; }

  // The applications on the desktop whose connection belongs to `pid`.
  std::vector<Node> applications(int pid, const Deadline& deadline) {
    std::vector<Node> matches;
    const Node desktop{ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT};
    for (const Node& app : children(desktop, deadline)) {
      if (processOf(app, deadline) == pid) matches.push_back(app);
    }
    return matches;
  }

  // The process behind an application's bus connection, 0 when unknown.
  int processOf(const Node& app, const Deadline& deadline) {
    const Node daemon{"org.freedesktop.DBus", "/org/freedesktop/DBus"};
    GVariant* reply = call(daemon, "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                           g_variant_new("(s)", app.bus.c_str()), "(u)", deadline);
    if (!reply) return 0;
    guint32 owner = 0;
    g_variant_get(reply, "(u)", &owner);
    g_variant_unref(reply);
    return static_cast<int>(owner);
  }

  std::string nameOf(const Node& node, const Deadline& deadline) {
    GVariant* reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", ATSPI_DBUS_INTERFACE_ACCESSIBLE, "Name"), "(v)", deadline);
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string name = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return name;
  }

  // Breadth first through the active window (all windows when none says it
  // is active) to the object that has the keyboard focus. While our record
  // shortcut is held, its key grab makes GTK drop the focused and active
  // states of the window the user is in (X reports a focus change for every
  // grab), so then the one text field that is shown and has a selection
  // stands for the focused element; with none or several, nobody is chosen.
  std::optional<Node> focusedNode(const Node& app, const Deadline& deadline) {
    std::vector<Node> windows = children(app, deadline);
    std::deque<Node> queue;
    for (const Node& window : windows) {
      if (auto bits = states(window, deadline); bits && has(*bits, ATSPI_STATE_ACTIVE)) queue.push_back(window);
    }
    if (queue.empty()) queue.assign(windows.begin(), windows.end());
    std::vector<Node> withSelection;
    std::size_t visited = 0;
    while (!queue.empty() && visited < kMaxVisited && deadline.remainingMs() > 0) {
      Node node = std::move(queue.front());
      queue.pop_front();
      ++visited;
      auto bits = states(node, deadline);
      if (!bits) continue;
      if (has(*bits, ATSPI_STATE_FOCUSED)) return node;
      if (has(*bits, ATSPI_STATE_DEFUNCT) || !has(*bits, ATSPI_STATE_SHOWING)) continue;
      if (has(*bits, ATSPI_STATE_FOCUSABLE) &&
          (has(*bits, ATSPI_STATE_EDITABLE) || has(*bits, ATSPI_STATE_SELECTABLE_TEXT)) &&
          selectionCount(node, deadline) > 0) {
        withSelection.push_back(node);
      }
      for (Node& child : children(node, deadline)) queue.push_back(std::move(child));
    }
    if (queue.empty() && withSelection.size() == 1) return withSelection.front();
    return std::nullopt;
  }

  // The number of selections of a text object; 0 when it has no Text interface or did not answer.
  int selectionCount(const Node& node, const Deadline& deadline) {
    GVariant* count = call(node, ATSPI_DBUS_INTERFACE_TEXT, "GetNSelections", nullptr, "(i)", deadline);
    if (!count) return 0;
    gint32 selections = 0;
    g_variant_get(count, "(i)", &selections);
    g_variant_unref(count);
    return selections;
  }

  platform::FocusedTextAnswer selectedText(const Node& node, const Deadline& deadline) {
    platform::FocusedTextAnswer answer;
    GVariant* count = call(node, ATSPI_DBUS_INTERFACE_TEXT, "GetNSelections", nullptr, "(i)", deadline);
    if (!count) return answer;  // no Text interface, or no answer in time
    gint32 selections = 0;
    g_variant_get(count, "(i)", &selections);
    g_variant_unref(count);
    if (selections <= 0) return {Kind::SelectedText, "", 0};
    GVariant* range = call(node, ATSPI_DBUS_INTERFACE_TEXT, "GetSelection", g_variant_new("(i)", 0), "(ii)", deadline);
    if (!range) return answer;
    gint32 start = 0, end = 0;
    g_variant_get(range, "(ii)", &start, &end);
    g_variant_unref(range);
    if (end < start) std::swap(start, end);
    GVariant* text =
        call(node, ATSPI_DBUS_INTERFACE_TEXT, "GetText", g_variant_new("(ii)", start, end), "(s)", deadline);
    if (!text) return {Kind::SelectedRange, "", static_cast<long>(end - start)};
    const gchar* value = nullptr;
    g_variant_get(text, "(&s)", &value);
    answer = {Kind::SelectedText, value ? value : "", static_cast<long>(end - start)};
    g_variant_unref(text);
    return answer;
  }

  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

std::shared_ptr<AtspiDesktop> makeAtspiFocusedText() { return std::make_shared<AtspiFocusedText>(); }

}  // namespace linux_platform
