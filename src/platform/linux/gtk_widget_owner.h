#pragma once
// The GTK widget behind one of our platform objects (a window, a web view),
// for the Linux implementations that put widgets together. Main thread.

#include <gtk/gtk.h>

namespace linux_platform {

class GtkWidgetOwner {
 public:
  virtual ~GtkWidgetOwner() = default;
  virtual GtkWidget* gtkWidget() const = 0;
};

// The widget of `object` when it is one of ours; null otherwise.
template <class T>
GtkWidget* gtkWidgetOf(T& object) {
  auto* owner = dynamic_cast<GtkWidgetOwner*>(&object);
  return owner ? owner->gtkWidget() : nullptr;
}

}  // namespace linux_platform
