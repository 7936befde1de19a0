/*
 * Keeps observers in a map keyed by token. A post copies the matching ones under the lock, then
 * hands each callback to its own queue once the mutex is free, so that a callback may itself add,
 * remove or post.
 */
#include "base/notification_center.h"

#include <vector>

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, dispatch::Queue& queue,
                                                          std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  Token token = next_++;
  observers_.emplace(token, Observer{name, &queue, std::make_shared<std::function<void()>>(std::move(callback))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

void NotificationCenter::post(const std::string& name) {
  std::vector<Observer> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, observer] : observers_) {
      if (observer.name == name) targets.push_back(observer);
    }
  }
  for (auto& observer : targets) {
    // The task shares ownership of the callback, so one already queued still runs after
    // removeObserver has erased its entry.
    observer.queue->async([callback = observer.callback] { (*callback)(); });
  }
}

NotificationCenter& NotificationCenter::shared() {
  static auto* center = new NotificationCenter();
  return *center;
}
