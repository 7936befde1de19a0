#pragma once
// The GTK widget behind one of our platform objects (a window, a web view),
// for the Linux implementations that put widgets together. Main thread.

#include <gtk/gtk.h>

#include <string>
#include <vector>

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

// The local files of a drop's text/uri-list; other addresses are not files
// we can read and are left out.
inline std::vector<std::string> droppedLocalPaths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace linux_platform
