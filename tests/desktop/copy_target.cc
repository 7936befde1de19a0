// A window whose text assistive technology cannot read and which never owns
// PRIMARY, as with editors that draw their own text: the only way to its
// selection is its copy shortcut. Ctrl+C (exactly: no Alt, no Shift) puts
// the "selected" text on the clipboard; every key press is logged.
//
//   copy_target --selection TEXT --log PATH

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

struct State {
  std::string selection;
  std::string log;
};

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* state = static_cast<State*>(data);
  const guint mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  if (FILE* log = std::fopen(state->log.c_str(), "a")) {
    std::fprintf(log, "%s%s%s%s\n", (mods & GDK_CONTROL_MASK) ? "ctrl+" : "", (mods & GDK_MOD1_MASK) ? "alt+" : "",
                 (mods & GDK_SHIFT_MASK) ? "shift+" : "", gdk_keyval_name(gdk_keyval_to_lower(event->keyval)));
    std::fclose(log);
  }
  if (mods == GDK_CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_c) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), state->selection.c_str(), -1);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--selection") state.selection = argv[i + 1];
    if (arg == "--log") state.log = argv[i + 1];
  }
  if (state.selection.empty() || state.log.empty()) {
    std::fprintf(stderr, "usage: %s --selection TEXT --log PATH\n", argv[0]);
    return 2;
  }
  g_setenv("NO_AT_BRIDGE", "1", TRUE);  // nothing to read over the accessibility bus
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "copy_target: no display\n");
    return 1;
  }
  gdk_set_program_class("CopyTarget");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Copy Target");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), &state);
  gtk_container_add(GTK_CONTAINER(window), gtk_drawing_area_new());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
