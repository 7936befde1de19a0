#pragma once
// The desktop's notification service: short messages (a title and a body)
// about work that finished in the background.

#include <functional>
#include <memory>
#include <string>

namespace platform {

class UserNotifications {
 public:
  virtual ~UserNotifications() = default;
  // Asks once for the right to notify; `answered` runs once, on any thread,
  // whatever the answer (also when there is no service). Any thread.
  virtual void requestAuthorization(std::function<void()> answered) = 0;
  // Shows a notification now. `identifier` is unique per notification, so
  // equal titles never replace each other. Returns at once; failures are
  // silent. Any thread.
  virtual void add(const std::string& identifier, const std::string& title, const std::string& body) = 0;

  // The service in use; until the app installs one, notifications go nowhere.
  static UserNotifications& shared();
  static void setShared(std::shared_ptr<UserNotifications> notifications);
};

}  // namespace platform
