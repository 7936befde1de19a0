#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/layout_keys.h"
#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

// A key is named by the character its code stands for when the layout in use
// can type it (in any of its groups), otherwise by what the key at that
// position prints in the current group.
class X11KeyboardLayout final : public platform::KeyboardLayout {
 public:
  std::optional<std::string> character(std::uint32_t storedKeyCode) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    auto key = layoutKeyForStoredKey(GDK_DISPLAY_XDISPLAY(display), storedKeyCode);
    if (!key) return std::nullopt;
    gunichar c = gdk_keyval_to_unicode(static_cast<guint>(key->keysym));
    if (c == 0 || g_unichar_iscntrl(c) || g_unichar_isspace(c)) return std::nullopt;
    char utf8[8] = {};
    return std::string(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
  }
};

}  // namespace

std::shared_ptr<platform::KeyboardLayout> makeX11KeyboardLayout() { return std::make_shared<X11KeyboardLayout>(); }

}  // namespace linux_platform
