#pragma once
// The app's icon in the desktop's tray and the popup window that opens from
// it. The tray (src/ui/tray.h) decides what the icon shows and what a click
// does; these only draw, place and report. Main thread only.
//
// Screen coordinates are desktop coordinates: origin at the top left of the
// desktop, y downwards (as X11 has them).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/menu.h"
#include "platform/web_view.h"

namespace platform {

struct ScreenPoint {
  int x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct DotColor {
  double red = 0, green = 0, blue = 0;
  bool operator==(const DotColor&) const = default;
};

// What the icon shows: the waveform, with a coloured dot at its lower right
// when `dot` is set.
struct StatusIcon {
  std::optional<DotColor> dot;
  bool operator==(const StatusIcon&) const = default;
};

struct StatusClick {
  enum class Button { primary, secondary };
  Button button = Button::primary;
  // Where the host says the click was (or where its icon is).
  ScreenPoint position;
  // Modifier keys held at the click: the k*Flag bits of platform/modifiers.h (Super as command).
  std::uint32_t modifierFlags = 0;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void setIcon(const StatusIcon& icon) = 0;
  // Whether a tray host shows the icon at all.
  virtual bool isShown() const = 0;
  // The menu the host shows itself (where it shows menus from the app's
  // description); titles, check marks and enabled states are read again each
  // time it opens, after onMenuWillOpen.
  virtual void setMenu(const Menu& menu) = 0;

  std::function<void(const StatusClick& click)> onClick;
  std::function<void()> onMenuWillOpen;
  // An item of that menu was chosen.
  std::function<void(const std::string& action)> onMenuAction;
};

// The popup beside the icon: an undecorated dark window holding one web view.
class Popover {
 public:
  virtual ~Popover() = default;
  // `view` becomes the content and must live as long as the popover.
  virtual void setContentView(WebView& view) = 0;
  // Shows the window beside `anchor` (the click on the icon), whole on that
  // monitor, and gives it the keyboard focus.
  virtual void showNear(ScreenPoint anchor) = 0;
  virtual void close() = 0;
  virtual bool isShown() const = 0;
  // Whether the pointer is over the popover now (so a press there is no click elsewhere).
  virtual bool containsPointer() const = 0;
  // Where the pointer is now: the anchor when the popover opens from the
  // status menu (a host's menu item carries no position).
  virtual ScreenPoint pointer() const = 0;

  // Escape was pressed in the popover; true: the key is used up.
  std::function<bool()> onEscape;
  // Files dragged over the content, as local paths in the drag's order:
  // entering (true: the drag is accepted as a copy), leaving, and dropped
  // (true: the drop succeeded).
  std::function<bool(const std::vector<std::string>& paths)> onDragEnter;
  std::function<void()> onDragExit;
  std::function<bool(const std::vector<std::string>& paths)> onDrop;
  // The window went away without close() (the window manager closed it).
  std::function<void()> onClosed;
};

// Where a popover of `size` goes beside `anchor` on the monitor's free area
// `area`: below the anchor in the upper half of the area, above it in the
// lower half, centred on it across, and moved to stay whole on the area.
inline ScreenPoint popoverOrigin(ScreenPoint anchor, ScreenRect area, int width, int height) {
  constexpr int kGap = 4;
  const bool below = anchor.y < area.y + area.height / 2;
  int x = anchor.x - width / 2;
  int y = below ? anchor.y + kGap : anchor.y - kGap - height;
  x = std::max(area.x, std::min(x, area.x + area.width - width));
  y = std::max(area.y, std::min(y, area.y + area.height - height));
  return {x, y};
}

struct TrayPlatform {
  // The tray icon; may find no host and show nothing.
  std::function<std::unique_ptr<StatusItem>()> makeStatusItem;
  std::function<std::unique_ptr<Popover>()> makePopover;
  WebViewFactory makeWebView;
};

}  // namespace platform
