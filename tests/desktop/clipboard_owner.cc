// Another application on the clipboard, for tests: owns CLIPBOARD with one
// target per TYPE=FILE argument (the file's bytes), prints "ready" once it
// owns it, and exits when another client takes the clipboard.
//
//   clipboard_owner [--hang] TYPE=FILE...
//
// --hang owns the clipboard and then never answers, like a frozen program.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Target {
  std::string type;
  std::string bytes;
};

std::vector<Target> targets;

void get(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer) {
  const Target& target = targets.at(index);
  gtk_selection_data_set(selection, gdk_atom_intern(target.type.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(target.bytes.data()), static_cast<gint>(target.bytes.size()));
}

void lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  bool hang = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hang") {
      hang = true;
      continue;
    }
    const auto equals = arg.rfind('=');  // types may hold "=" (charset=utf-8)
    gchar* bytes = nullptr;
    gsize length = 0;
    if (equals == std::string::npos || !g_file_get_contents(arg.substr(equals + 1).c_str(), &bytes, &length, nullptr)) {
      std::fprintf(stderr, "usage: %s [--hang] TYPE=FILE... (cannot read '%s')\n", argv[0], arg.c_str());
      return 2;
    }
    targets.push_back({arg.substr(0, equals), std::string(bytes, length)});
    g_free(bytes);
  }
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  std::vector<GtkTargetEntry> entries;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    entries.push_back({const_cast<gchar*>(targets[i].type.c_str()), 0, static_cast<guint>(i)});
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, entries.data(), static_cast<guint>(entries.size()), get, lost, nullptr)) {
    std::fprintf(stderr, "clipboard_owner: could not take the clipboard\n");
    return 1;
  }
  gdk_display_sync(gdk_display_get_default());
  std::printf("ready\n");
  std::fflush(stdout);
  if (hang) {
    for (;;) pause();
  }
  gtk_main();
  return 0;
}
