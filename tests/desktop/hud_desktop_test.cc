// The recording panel on the real X server: its size and place at the bottom
// centre of the screen, what each mode draws (read back from the screen, and
// kept as PNG screenshots in $QUILLET_ARTIFACTS), the corners cut away so the
// window behind shows through, and a real click on the close button that
// works the first time without taking the focus from the window in front.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "base/dispatch.h"
#include "main_loop.h"
#include "platform/linux/linux_platform.h"
#include "ui/hud.h"

// Last: Xlib defines macros (None, Bool) that clash with GoogleTest.
#include <gdk/gdkx.h>

namespace {

using platform::HudColor;

constexpr double kBackground = 0.06 * 0.96 * 255;  // the pill over black: no compositor here
constexpr HudColor kBehind{1, 1, 0};               // the window in front, under the pill

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string activeWindow() { return run("xdotool getactivewindow 2>/dev/null"); }

struct Rgb {
  int r = 0, g = 0, b = 0;
};

std::ostream& operator<<(std::ostream& os, const Rgb& p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ")";
}

// A piece of the screen as the X server has it.
class Shot {
 public:
  Shot(int x, int y, int width, int height)
      : pixbuf_(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height)) {}
  ~Shot() {
    if (pixbuf_) g_object_unref(pixbuf_);
  }
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  bool ok() const { return pixbuf_ != nullptr; }

  Rgb at(int x, int y) const {
    const std::ptrdiff_t offset =
        std::ptrdiff_t{y} * gdk_pixbuf_get_rowstride(pixbuf_) + std::ptrdiff_t{x} * gdk_pixbuf_get_n_channels(pixbuf_);
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf_) + offset;
    return {p[0], p[1], p[2]};
  }
  void save(const std::string& name) const {
    const char* folder = std::getenv("QUILLET_ARTIFACTS");
    if (!folder) return;
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf_, (std::string(folder) + "/" + name).c_str(), "png", &error, nullptr)) {
      ADD_FAILURE() << "could not save " << name << ": " << error->message;
      g_error_free(error);
    }
  }

 private:
  GdkPixbuf* pixbuf_;
};

bool near(const Rgb& p, const HudColor& c, int tolerance = 12) {
  return std::abs(p.r - c.red * 255) <= tolerance && std::abs(p.g - c.green * 255) <= tolerance &&
         std::abs(p.b - c.blue * 255) <= tolerance;
}

// `color` drawn over the pill's background at some opacity between faint and
// full, as the pulsing dot is at any moment.
bool dotLike(const Rgb& p, const HudColor& color) {
  const double top = std::max({color.red, color.green, color.blue}) * 255;
  const int brightest = std::max({p.r, p.g, p.b});
  const double opacity = (brightest - kBackground) / (top - kBackground);
  if (opacity < 0.3 || opacity > 1.05) return false;
  auto mixed = [&](double c) { return opacity * c * 255 + (1 - opacity) * kBackground; };
  return std::abs(p.r - mixed(color.red)) <= 14 && std::abs(p.g - mixed(color.green)) <= 14 &&
         std::abs(p.b - mixed(color.blue)) <= 14;
}

// How many pixels in [x0, x1) × [y0, y1) of `shot` are lit like text on the pill.
int inked(const Shot& shot, int x0, int y0, int x1, int y1) {
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Rgb p = shot.at(x, y);
      count += std::max({p.r, p.g, p.b}) > 90;
    }
  return count;
}

// The panel's window: the one popup of this process.
GtkWidget* panelWindow() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = GTK_WIDGET(window);
    }
  }
  g_list_free(all);
  return found;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the X server has the panel now.
std::optional<Geometry> panelGeometry() {
  GtkWidget* widget = panelWindow();
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!window || !gdk_window_is_viewable(window)) return std::nullopt;
  Geometry g;
  gdk_window_get_origin(window, &g.x, &g.y);
  g.width = gdk_window_get_width(window);
  g.height = gdk_window_get_height(window);
  return g;
}

class HudDesktopTest : public ::testing::Test {
 protected:
  // A plain yellow application window, maximised and in front, behind the pill.
  static void SetUpTestSuite() {
    front_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(front_), "Front application");
    gtk_widget_set_app_paintable(front_, TRUE);
    g_signal_connect(front_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_set_source_rgb(cr, kBehind.red, kBehind.green, kBehind.blue);
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     nullptr);
    gtk_window_maximize(GTK_WINDOW(front_));
    gtk_widget_show_all(front_);
    gtk_window_present(GTK_WINDOW(front_));
    frontId_ = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(front_)));
    pumpUntil([] { return activeWindow() == frontId_; }, 10);
    // --sync waits for the pointer to move, 15 s when it is already there
    // (where a previous run left it), so start from the corner.
    run("xdotool mousemove 0 0 mousemove --sync 640 300");
    pump(0.3);
  }
  static void TearDownTestSuite() { gtk_widget_destroy(front_); }

  void SetUp() override {
    ASSERT_EQ(activeWindow(), frontId_) << "the window in front did not get the focus";
    hud = HUD::make();
    hud->setRandomSource([] { return 0.999; });
  }
  void TearDown() override {
    hud->hide();
    hud.reset();
    pump(0.1);
  }

  // Waits until the panel is on screen (`width` wide unless 0) and drawn;
  // nothing when it never got there.
  std::optional<Geometry> shown(int width = 0) {
    auto fits = [width](const std::optional<Geometry>& g) { return g && (width == 0 || g->width == width); };
    if (!pumpUntil([&] { return fits(panelGeometry()); }, 5)) {
      auto g = panelGeometry();
      ADD_FAILURE() << "the panel is "
                    << (g ? std::to_string(g->width) + " wide, not " + std::to_string(width)
                          : std::string("not on screen"));
      return std::nullopt;
    }
    pump(0.3);
    gdk_display_sync(gdk_display_get_default());
    auto g = panelGeometry();
    if (!fits(g)) {
      ADD_FAILURE() << "the panel changed size while it was drawn";
      return std::nullopt;
    }
    return g;
  }

  static inline GtkWidget* front_ = nullptr;
  static inline std::string frontId_;
  std::shared_ptr<HUD> hud;
};

TEST_F(HudDesktopTest, EachModeDrawsItsPillAtTheBottomCentre) {
  struct Case {
    std::string name;
    std::function<void(HUD&)> show;
    std::optional<HudColor> dot;  // none: no dot
    HudColor border;
  };
  const Case cases[] = {
      {"recording", [](HUD& h) { h.showRecording(HUD::Mode::recording); }, HudColor{1.0, 0.27, 0.23},
       HudColor::white(0.25)},
      {"prompt", [](HUD& h) { h.showRecording(HUD::Mode::prompt); }, HudColor{0.66, 0.45, 1.0}, {0.45, 0.35, 0.95}},
      {"live",
       [](HUD& h) {
         h.showRecording(HUD::Mode::live);
         h.partial("the quick brown fox jumps over the lazy dog");
         h.setLevel(1);
       },
       HudColor{0.2, 0.95, 0.45},
       {0.13, 0.45, 0.28}},
      {"processing", [](HUD& h) { h.processing(); }, HudColor{0.2, 0.8, 0.8}, HudColor::white(0.25)},
      {"message", [](HUD& h) { h.flash("Copied to the clipboard", 60); }, std::nullopt, HudColor::white(0.25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.show(*hud);
    const bool message = c.name == "message";
    auto g = shown(message ? 0 : 340);
    ASSERT_TRUE(g);
    const int w = g->width;
    if (message) {
      EXPECT_GT(w, 220);
      EXPECT_LT(w, 620);
    }
    EXPECT_EQ(g->height, 58);
    EXPECT_EQ(g->x, (1280 - w) / 2);
    EXPECT_EQ(g->y, 800 - 40 - 58);

    constexpr int m = 10;  // margin around the pill in the screenshot
    Shot shot(g->x - m, g->y - m, w + 2 * m, 58 + 2 * m);
    ASSERT_TRUE(shot.ok());
    shot.save("hud-" + c.name + ".png");
    auto at = [&](int x, int y) { return shot.at(m + x, m + y); };

    EXPECT_TRUE(near(at(-5, 29), kBehind)) << "the window behind is not under the pill: " << at(-5, 29);
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, 57}, {w - 1, 57}, {3, 3}}) {
      EXPECT_TRUE(near(at(x, y), kBehind)) << "corner " << x << "," << y << " is painted: " << at(x, y);
    }
    EXPECT_TRUE(near(at(10, 29), HudColor::white(kBackground / 255), 4)) << at(10, 29);
    EXPECT_TRUE(near(at(w / 2, 0), c.border, 20)) << "border " << at(w / 2, 0);
    if (c.dot) {
      EXPECT_TRUE(dotLike(at(26, 29), *c.dot)) << "dot " << at(26, 29);
    }
    const int titleX = message ? 22 : 44;
    EXPECT_GT(inked(shot, m + titleX, m + 20, m + titleX + 60, m + 40), 20) << "the title is not drawn";
    if (c.name == "live") {
      // Bar 0 at full level: 26 high, centred, at W − 150.
      EXPECT_TRUE(near(at(192, 29), HudColor{0.2 * 0.9, 0.85 * 0.9, 0.45 * 0.9}, 14)) << "bar " << at(192, 29);
      EXPECT_TRUE(near(at(192, 14), HudColor::white(kBackground / 255), 4)) << "above the bar " << at(192, 14);
    }
  }
}

TEST_F(HudDesktopTest, FlashWidthFollowsTheTextWithinItsBounds) {
  hud->flash("OK", 60);
  EXPECT_TRUE(shown(220));
  hud->flash(std::string(40, 'W') + " a message far too long for the pill to hold in one line", 60);
  auto g = shown(620);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->x, (1280 - 620) / 2);
  Shot shot(g->x, g->y, 620, 58);
  ASSERT_TRUE(shot.ok());
  shot.save("hud-message-long.png");
  // The text runs on to the right end of the pill and stops short of its edge.
  EXPECT_GT(inked(shot, 620 - 80, 20, 620 - 30, 40), 20) << "the long text does not reach the right end";
  EXPECT_EQ(inked(shot, 620 - 22, 20, 620 - 8, 40), 0) << "the long text runs over the pill's edge";
  EXPECT_TRUE(near(shot.at(620 - 1, 0), kBehind)) << "corner painted: " << shot.at(620 - 1, 0);
}

TEST_F(HudDesktopTest, MessageHidesItself) {
  hud->flash("Saved", 0.5);
  ASSERT_TRUE(shown(220));
  EXPECT_TRUE(pumpUntil([] { return !panelGeometry(); }, 3));
  EXPECT_FALSE(hud->isVisible());
}

TEST_F(HudDesktopTest, CloseButtonWorksOnTheFirstClickAndKeepsTheFocusInFront) {
  int closed = 0;
  hud->onClose = [&] { ++closed; };
  hud->showRecording(HUD::Mode::recording);
  auto g = shown(340);
  ASSERT_TRUE(g);
  // The glyph's centre: (W − 38 + 12, 17 + 12) from the pill's bottom left.
  const int x = g->x + 340 - 26;
  const int y = g->y + 58 - 29;
  run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  EXPECT_TRUE(pumpUntil([&] { return closed > 0; }, 5));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(activeWindow(), frontId_);
  EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(front_)));

  // A click elsewhere on the pill is no close. Once a round trip to the X
  // server has returned, every event of that click is in our queue; handling
  // all that is queued settles it.
  run("xdotool mousemove --sync " + std::to_string(g->x + 100) + " " + std::to_string(y) + " click 1");
  gdk_display_sync(gdk_display_get_default());
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(closed, 1) << "the click elsewhere on the pill closed it";
  EXPECT_EQ(activeWindow(), frontId_);
  run("xdotool mousemove --sync 640 300");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  dispatch::setMainQueue(linux_platform::makeGlibMainQueue());
  platform::HudPanelFactory::setShared(linux_platform::makeGtkHudPanelFactory());
  return RUN_ALL_TESTS();
}
