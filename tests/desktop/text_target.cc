// A small GTK application for tests to type, paste and select in: a window
// titled "Text Target" holding one text view.
//
//   text_target [--class NAME] [--text T] [--select] [--out PATH] [--keys PATH]
//
// --class sets the class part of WM_CLASS, --text fills the view, --select
// selects all of that text, --keys names a file that gets a line for every
// key press with the name of the keysym the window saw (the group in the
// event's state decides it, as in programs that do not look at other
// groups), and --out names a file that receives the whole text after every
// change (written to a temporary file and renamed, so a
// reader never sees half of it). A burst of changes, such as fast typing,
// is written once the burst has been handled, so the file never lags the
// typing by more than one main loop turn.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Options {
  std::string windowClass;
  std::string text;
  bool select = false;
  std::string out;
  std::string keys;
};

void save(GtkTextBuffer* buffer, const std::string& path) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  const std::string temp = path + ".tmp";
  GError* error = nullptr;
  if (!g_file_set_contents(temp.c_str(), text, -1, &error) || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "text_target: cannot write %s: %s\n", path.c_str(), error ? error->message : "rename failed");
    if (error) g_error_free(error);
  }
  g_free(text);
}

struct Mirror {
  GtkTextBuffer* buffer;
  std::string path;
  guint pending = 0;
};

gboolean saveNow(gpointer data) {
  auto* mirror = static_cast<Mirror*>(data);
  mirror->pending = 0;
  save(mirror->buffer, mirror->path);
  return G_SOURCE_REMOVE;
}

void onChanged(GtkTextBuffer*, gpointer data) {
  auto* mirror = static_cast<Mirror*>(data);
  if (!mirror->pending) mirror->pending = g_idle_add(saveNow, mirror);
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (FILE* file = std::fopen(static_cast<const std::string*>(data)->c_str(), "a")) {
    const gchar* name = gdk_keyval_name(event->keyval);
    std::fprintf(file, "%s\n", name ? name : "?");
    std::fclose(file);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--class" && hasValue) {
      options.windowClass = argv[++i];
    } else if (arg == "--text" && hasValue) {
      options.text = argv[++i];
    } else if (arg == "--select") {
      options.select = true;
    } else if (arg == "--out" && hasValue) {
      options.out = argv[++i];
    } else if (arg == "--keys" && hasValue) {
      options.keys = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--class NAME] [--text T] [--select] [--out PATH] [--keys PATH]\n", argv[0]);
      return 2;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "text_target: no display\n");
    return 1;
  }
  if (!options.windowClass.empty()) gdk_set_program_class(options.windowClass.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Text Target");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 420);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  gtk_container_add(GTK_CONTAINER(window), scroller);

  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_text_buffer_set_text(buffer, options.text.c_str(), -1);
  Mirror mirror{buffer, options.out};
  if (!options.out.empty()) {
    save(buffer, options.out);
    g_signal_connect(buffer, "changed", G_CALLBACK(onChanged), &mirror);
  }
  if (!options.keys.empty()) g_signal_connect(view, "key-press-event", G_CALLBACK(onKeyPress), &options.keys);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  if (options.select) {
    gtk_text_buffer_select_range(buffer, &start, &end);
  } else {
    gtk_text_buffer_place_cursor(buffer, &end);  // typing appends
  }
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
