// Notifications through libnotify on org.freedesktop.Notifications. libnotify
// rather than GNotification: it needs no installed .desktop file or portal,
// each notification is a new one with its own server id (nothing replaces an
// earlier one), and it fails cleanly when no server owns the name. Its calls
// wait for the bus, so they run on a queue of their own, in posting order.

#include <libnotify/notify.h>

#include "base/dispatch.h"
#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

class LibnotifyNotifications final : public platform::UserNotifications {
 public:
  void requestAuthorization(std::function<void()> answered) override {
    // The desktop has no permission prompt: the server's answer to a
    // capabilities query (or its absence) is the answer.
    queue_.async([answered = std::move(answered)] {
      if (ensureInit()) {
        GList* caps = notify_get_server_caps();
        g_list_free_full(caps, g_free);
      }
      answered();
    });
  }

  void add(const std::string& identifier, const std::string& title, const std::string& body) override {
    queue_.async([identifier, title, body] {
      if (!ensureInit()) return;
      NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), "quillet");
      notify_notification_set_hint(n, "x-quillet-id", g_variant_new_string(identifier.c_str()));
      GError* error = nullptr;
      if (!notify_notification_show(n, &error)) g_clear_error(&error);  // no server: nothing to report
      g_object_unref(n);
    });
  }

 private:
  static bool ensureInit() { return sessionBusReachable() && (notify_is_initted() || notify_init("Quillet")); }

  dispatch::SerialQueue queue_{"quillet.notify"};
};

}  // namespace

std::shared_ptr<platform::UserNotifications> makeLibnotifyNotifications() {
  return std::make_shared<LibnotifyNotifications>();
}

}  // namespace linux_platform
