// Prints the accessibility tree of a running application, one "role: name"
// line per object with indentation, as a screen reader would see it.
// Usage: atspi_dump APP_NAME [MAX_DEPTH]

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void dump(AtspiAccessible* node, int depth, int maxDepth) {
  gchar* role = atspi_accessible_get_role_name(node, nullptr);
  gchar* name = atspi_accessible_get_name(node, nullptr);
  std::printf("%*s%s: %s\n", depth * 2, "", role ? role : "?", name ? name : "");
  g_free(role);
  g_free(name);
  if (depth >= maxDepth) return;
  gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (!child) continue;
    dump(child, depth + 1, maxDepth);
    g_object_unref(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s APP_NAME [MAX_DEPTH]\n", argv[0]);
    return 2;
  }
  int maxDepth = argc > 2 ? std::atoi(argv[2]) : 12;
  if (atspi_init() < 0) return 1;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  int found = 0;
  gint count = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    gchar* name = atspi_accessible_get_name(app, nullptr);
    if (name && std::string(name) == argv[1]) {
      dump(app, 0, maxDepth);
      found = 1;
    }
    g_free(name);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found ? 0 : 1;
}
