#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/linux_platform.h"
#include "platform/linux/mac_keycodes.h"

namespace linux_platform {
namespace {

class X11KeyboardLayout final : public platform::KeyboardLayout {
 public:
  std::optional<std::string> character(std::uint32_t macKeyCode) override {
    auto keycode = xKeycodeForMacKey(macKeyCode);
    GdkDisplay* display = gdk_display_get_default();
    if (!keycode || !display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    // The group (layout) the user is typing with right now.
    XkbStateRec state{};
    int group = XkbGetState(GDK_DISPLAY_XDISPLAY(display), XkbUseCoreKbd, &state) == Success ? state.group : 0;
    guint keyval = 0;
    if (!gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(display), *keycode, GdkModifierType(0), group,
                                             &keyval, nullptr, nullptr, nullptr)) {
      return std::nullopt;
    }
    gunichar c = gdk_keyval_to_unicode(keyval);
    if (c == 0 || g_unichar_iscntrl(c) || g_unichar_isspace(c)) return std::nullopt;
    char utf8[8] = {};
    return std::string(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
  }
};

}  // namespace

std::shared_ptr<platform::KeyboardLayout> makeX11KeyboardLayout() { return std::make_shared<X11KeyboardLayout>(); }

}  // namespace linux_platform
