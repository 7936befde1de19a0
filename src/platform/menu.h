#pragma once
// A menu as data: the app describes it, the platform shows it. Titles,
// check marks and enabled state may change while it is shown. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/modifiers.h"

namespace platform {

class MenuItem {
 public:
  static std::shared_ptr<MenuItem> separator() {
    auto item = std::make_shared<MenuItem>();
    item->isSeparator = true;
    return item;
  }
  static std::shared_ptr<MenuItem> make(std::string title, std::string action, std::string key = {},
                                        std::uint32_t modifierMask = kCommandFlag) {
    auto item = std::make_shared<MenuItem>();
    item->title_ = std::move(title);
    item->action = std::move(action);
    item->key = std::move(key);
    item->modifierMask = modifierMask;
    return item;
  }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) {
    title_ = std::move(title);
    changed();
  }
  bool checked() const { return checked_; }
  void setChecked(bool checked) {
    checked_ = checked;
    changed();
  }
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled) {
    enabled_ = enabled;
    changed();
  }

  bool isSeparator = false;
  std::string action;  // empty: no action
  std::string key;     // key equivalent, one character; empty: none
  std::uint32_t modifierMask = kCommandFlag;
  bool checkable = false;
  // Sent to the app delegate rather than along the responder chain.
  bool targetIsDelegate = false;
  std::vector<std::shared_ptr<MenuItem>> submenu;
  // Set by the platform to mirror changes into what is shown.
  std::function<void()> onChange;

 private:
  void changed() {
    if (onChange) onChange();
  }
  std::string title_;
  bool checked_ = false;
  bool enabled_ = true;
};

using Menu = std::vector<std::shared_ptr<MenuItem>>;

}  // namespace platform
