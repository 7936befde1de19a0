#pragma once
// The GTK widget behind one of our platform objects (a window, a web view),
// for the Linux implementations that put widgets together. Main thread.

#include <gtk/gtk.h>

#include <string>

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

// Paints the background of `window` itself (not its children) in the CSS colour `colour`.
inline void setWindowBackground(GtkWidget* window, const char* colour) {
  GtkCssProvider* provider = gtk_css_provider_new();
  const std::string css = std::string("window { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace linux_platform
