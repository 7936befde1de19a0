// The open panel as GtkFileChooserNative: the desktop portal's chooser
// where there is one, GTK's own dialog otherwise; modal over its window.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/gtk_widget_owner.h"
#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

class GtkOpenPanel final : public platform::OpenPanel {
 public:
  // Without this, GTK would later write null through the address of a destroyed member. A chooser
  // still showing is left alone, and its callback does not use this object.
  ~GtkOpenPanel() override { forget(); }

  // Returns at once; the answer arrives later through done, with an empty list for anything but
  // acceptance.
  void begin(const platform::OpenPanelOptions& options, platform::Window* parent,
             std::function<void(std::vector<std::string>)> done) override {
    GtkWidget* parentWidget = parent ? gtkWidgetOf(*parent) : nullptr;
    GtkWindow* parentWindow = parentWidget ? GTK_WINDOW(parentWidget) : nullptr;
    // The underscore marks the mnemonic: a prompt of "Choose" becomes "_Choose", with C as its
    // access key.
    const std::string accept = options.prompt.empty() ? "_Open" : "_" + options.prompt;
    const std::string title = options.message.empty() ? "Quillet" : options.message;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parentWindow,
        options.chooseDirectories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        accept.c_str(), "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.allowsMultipleSelection);
    // The answer is read back as local filenames, so the choice is limited to files that have one.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    // With no extensions given, no filter is added and files of every type are offered.
    if (!options.allowedExtensions.empty()) {
      // Patterns are case-sensitive here: offer the upper-case spelling too (CLIP.MP4).
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, "Audio and video");
      for (const auto& ext : options.allowedExtensions) {
        std::string upper = ext;
        // For "mp4" the patterns are *.mp4 and *.MP4; a mixed spelling such as Mp4 matches
        // neither.
        for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    // Must precede the assignment: the weak pointer is registered on the earlier chooser with the
    // address of open_, so that chooser's end would otherwise null the new value. The earlier
    // chooser can still answer through its own callback.
    forget();
    open_ = chooser;
    // Cleared by GTK when the chooser is finalized after its answer.
    g_object_add_weak_pointer(G_OBJECT(open_), reinterpret_cast<gpointer*>(&open_));
    // Lives on the heap because the response comes after begin has returned; the closure's destroy
    // notifier deletes it with the signal connection.
    auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* done = static_cast<std::function<void(std::vector<std::string>)>*>(data);
          std::vector<std::string> paths;
          if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* f = files; f; f = f->next) {
              paths.emplace_back(static_cast<char*>(f->data));
              // The list and its strings belong to the caller; each path has been copied by now.
              g_free(f->data);
            }
            g_slist_free(files);
          }
          // Taken out first, since releasing the chooser can disconnect the signal and delete the
          // stored function. Clearing it also makes a repeated response call nothing.
          auto finish = std::move(*done);
          *done = nullptr;
          // Gives up the reference from creation, before finish runs, so finish may begin another
          // panel.
          g_object_unref(dialog);
          if (finish) finish(std::move(paths));
        }),
        callback,
        +[](gpointer data, GClosure*) { delete static_cast<std::function<void(std::vector<std::string>)>*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void bringToFront() override {
    if (!open_ || !gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(open_))) return;
    // GTK's own dialog is a window of ours with the chooser's title; the
    // portal's chooser belongs to the portal, which keeps it over its parent.
    const char* title = gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(open_));
    // The caller owns only the list, not the windows in it, hence the plain g_list_free below.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
      GtkWindow* window = GTK_WINDOW(t->data);
      if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
      if (g_strcmp0(gtk_window_get_title(window), title) != 0) continue;
      GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
      // Window managers may refuse focus to a request with an old timestamp, so on X11 a fresh one
      // is fetched from the server.
      const guint32 time =
          gdkWindow && GDK_IS_X11_WINDOW(gdkWindow) ? gdk_x11_get_server_time(gdkWindow) : GDK_CURRENT_TIME;
      gtk_window_present_with_time(window, time);
    }
    g_list_free(toplevels);
  }

 private:
  // Only stops tracking the chooser; it neither hides nor releases it.
  void forget() {
    if (open_) g_object_remove_weak_pointer(G_OBJECT(open_), reinterpret_cast<gpointer*>(&open_));
    open_ = nullptr;
  }

  GtkFileChooserNative* open_ = nullptr;  // the chooser begun last, until it is gone
};

}  // namespace

std::shared_ptr<platform::OpenPanel> makeGtkOpenPanel() { return std::make_shared<GtkOpenPanel>(); }

}  // namespace linux_platform
