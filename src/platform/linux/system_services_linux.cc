// Open at login (XDG autostart), the accessibility permission (XTest on
// X11) and the desktop's settings program.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/paths.h"
#include "platform/linux/linux_platform.h"

namespace fs = std::filesystem;

namespace linux_platform {
namespace {

// Quotes a path for the Exec key of a desktop entry.
std::string quotedExec(const std::string& path) {
  // The file format reads an Exec value twice: first as a string, where two backslashes become
  // one, then as a quoted argument, where a backslash protects the next character. So a $ needs
  // two backslashes in the file: /opt/a$b is written as "/opt/a\\$b". The quotes keep a path with
  // spaces in one argument.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

// The autostart file is the state itself: nothing is cached, so a change made by the desktop's own
// settings is seen at the next isEnabled().
class AutostartLoginItem final : public platform::LoginItem {
 public:
  explicit AutostartLoginItem(std::string executable) : executable_(std::move(executable)) {}

  bool isEnabled() override {
    std::ifstream in(file());
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
      // A desktop can switch an entry off without deleting it, by one of these lines. They are
      // matched exactly and anywhere in the file; a file without them counts as enabled.
      if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
  }

  Result<void> enable() override {
    std::error_code ec;
    fs::create_directories(file().parent_path(), ec);
    if (ec) return Result<void>::failure(ec.message());
    // The entry is written beside its destination and then renamed over it, so a session that
    // starts meanwhile finds the old file or the whole new one.
    fs::path temp = file();
    temp += ".tmp";
    {
      std::ofstream out(temp, std::ios::trunc);
      out << "[Desktop Entry]\nType=Application\nName=Quillet\nComment=Dictation anywhere on your desktop\n"
          << "Exec=" << quotedExec(executable_) << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
      // Flushing brings a write error to light before the stream is tested; the block then closes
      // the file ahead of the rename.
      out.flush();
      if (!out) return Result<void>::failure(std::strerror(errno ? errno : EIO));
    }
    fs::rename(temp, file(), ec);
    if (ec) {
      fs::remove(temp, ec);
      return Result<void>::failure(ec.message());
    }
    return {};
  }

  Result<void> disable() override {
    std::error_code ec;
    // Removing a file that is not there is no error, so disabling twice succeeds.
    fs::remove(file(), ec);
    if (ec) return Result<void>::failure(ec.message());
    return {};
  }

 private:
  static fs::path file() { return paths::configHome() / "autostart" / "app.quillet.Quillet.desktop"; }
  std::string executable_;
};

class X11Accessibility final : public platform::Accessibility {
 public:
  // Asks the X server whether it offers the XTEST extension. The three numbers are required by the
  // call and not used. On a display that is not X11 the answer is false.
  bool isTrusted() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XTEST", &opcode, &event, &error);
  }
  // X11 has no permission prompt: the answer is what it is.
  bool requestPermission() override { return isTrusted(); }
};

class DesktopSystemSettings final : public platform::SystemSettings {
 public:
  // Each pane's gnome-control-center panel.
  void openPrivacyPane(const std::string& pane) override {
    static const std::map<std::string, std::string> panels{{"accessibility", "universal-access"},
                                                           {"microphone", "sound"}};
    auto panel = panels.find(pane);
    gchar* program = g_find_program_in_path("gnome-control-center");
    // An unknown pane or a desktop without the program does nothing. The full path found above is
    // needed because the spawn flags do not ask for a search of PATH.
    if (panel != panels.end() && program) {
      const gchar* argv[] = {program, panel->second.c_str(), nullptr};
      g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
    }
    g_free(program);
  }

  bool openURL(const std::string& url) override {
    return gtk_show_uri_on_window(nullptr, url.c_str(), GDK_CURRENT_TIME, nullptr);
  }
};

}  // namespace

std::shared_ptr<platform::LoginItem> makeAutostartLoginItem(std::string executable) {
  return std::make_shared<AutostartLoginItem>(std::move(executable));
}
std::shared_ptr<platform::Accessibility> makeX11Accessibility() { return std::make_shared<X11Accessibility>(); }
std::shared_ptr<platform::SystemSettings> makeDesktopSystemSettings() {
  return std::make_shared<DesktopSystemSettings>();
}

}  // namespace linux_platform
