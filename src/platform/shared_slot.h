#pragma once
// Storage behind the `shared()`/`setShared()` pairs of the platform services:
// a replaceable instance, with a fallback made on first use.

#include <memory>
#include <mutex>

namespace platform {

template <class Service, class Fallback>
class SharedSlot {
 public:
  Service& get() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = std::make_shared<Fallback>();
    return *instance_;
  }
  void set(std::shared_ptr<Service> instance) {
    std::lock_guard lock(mutex_);
    instance_ = std::move(instance);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Service> instance_;
};

}  // namespace platform
