// Prints the accessibility tree of a running application, one "role: name"
// line per object with indentation, as a screen reader would see it.
// Usage: atspi_dump APP_NAME [MAX_DEPTH] [--text | --focused | --press NAME]
//   --text        also prints each object's text after " | " (what a reader speaks of a paragraph)
//   --focused     prints only the object that has the keyboard focus (where typed keys go), with its text
//   --press NAME  instead presses the first object named NAME (a button) and prints nothing

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool withText = false;
bool onlyFocused = false;
const char* pressName = nullptr;
bool pressed = false;

std::string textOf(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (!text) return {};
  std::string result;
  gint length = atspi_text_get_character_count(text, nullptr);
  if (gchar* chars = atspi_text_get_text(text, 0, length, nullptr)) {
    result = chars;
    g_free(chars);
  }
  g_object_unref(text);
  return result;
}

bool hasFocus(AtspiAccessible* node) {
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  if (states) g_object_unref(states);
  return focused;
}

void press(AtspiAccessible* node) {
  AtspiAction* action = atspi_accessible_get_action_iface(node);
  if (!action) return;
  pressed = atspi_action_get_n_actions(action, nullptr) > 0 && atspi_action_do_action(action, 0, nullptr);
  g_object_unref(action);
}

void dump(AtspiAccessible* node, int depth, int maxDepth) {
  if (pressed) return;
  gchar* role = atspi_accessible_get_role_name(node, nullptr);
  gchar* name = atspi_accessible_get_name(node, nullptr);
  if (pressName) {
    if (name && std::string(name) == pressName) press(node);
  } else if (withText) {
    std::printf("%*s%s: %s | %s\n", depth * 2, "", role ? role : "?", name ? name : "", textOf(node).c_str());
  } else if (onlyFocused) {
    if (hasFocus(node)) std::printf("%s: %s | %s\n", role ? role : "?", name ? name : "", textOf(node).c_str());
  } else {
    std::printf("%*s%s: %s\n", depth * 2, "", role ? role : "?", name ? name : "");
  }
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
  if (argc > 3 && std::string(argv[3]) == "--text") withText = true;
  if (argc > 3 && std::string(argv[3]) == "--focused") onlyFocused = true;
  if (argc > 4 && std::string(argv[3]) == "--press") pressName = argv[4];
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
  if (pressName) return pressed ? 0 : 1;
  return found ? 0 : 1;
}
