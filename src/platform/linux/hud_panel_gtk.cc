// The recording panel on GTK: an undecorated popup window (override-redirect,
// so the window manager never gives it the focus and a click on it leaves the
// application in front where it is), drawn with Cairo and Pango.
//
// Without a compositor a window has no transparency, so the window is cut to
// the pill's shape; with one it gets an RGBA visual and smooth edges instead.

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/main_thread.h"
#include "platform/hud_panel.h"
#include "platform/linux/linux_platform.h"

namespace linux_platform {
namespace {

using platform::HudColor;
using platform::HudFont;
using platform::HudLook;
using platform::HudRect;
using platform::HudText;

constexpr double kPulseHalfPeriod = 0.7;  // seconds from full to faint
constexpr double kPulseFaintest = 0.35;
// 33 ms between frames is about 30 redraws a second, or some 42 for one full pulse of 1.4 s.
constexpr guint kPulseFrameMs = 33;

// The opacity multiplies the colour's own alpha instead of replacing it: an alpha of 0.8 at
// opacity 0.5 is painted at 0.4.
void setSource(cairo_t* cr, const HudColor& color, double opacity = 1) {
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * opacity);
}

// Appends a closed outline to the current path without painting it, so a caller can gather several
// before one fill. The radius is held between 0 and half the shorter side: asking for 30 on a 200
// by 40 box gives 20, a full half circle at each end.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  radius = std::max(0.0, std::min({radius, w / 2, h / 2}));
  // Without a new sub-path, Cairo would join the previous current point to the first arc with a
  // straight line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// The pill as whole pixels, row by row: what the window is cut to.
cairo_region_t* pillRegion(int width, int height, double radius) {
  cairo_region_t* region = cairo_region_create();
  radius = std::min({radius, width / 2.0, height / 2.0});
  for (int y = 0; y < height; ++y) {
    // Each row is measured at its pixel centre. With height 40 and radius 20, row 0 has cy 0.5 and
    // dy 19.5, so the inset is 20 - sqrt(400 - 380.25), about 15.6, and the row starts at x = 16.
    // Rows between the corners keep dy at 0 and span the full width.
    const double cy = y + 0.5;
    double dy = 0;
    if (cy < radius) dy = radius - cy;
    if (cy > height - radius) dy = cy - (height - radius);
    const double inset = dy > 0 ? radius - std::sqrt(std::max(0.0, radius * radius - dy * dy)) : 0;
    const int x0 = static_cast<int>(std::lround(inset));
    const cairo_rectangle_int_t row{x0, y, width - 2 * x0, 1};
    if (row.width > 0) cairo_region_union_rectangle(region, &row);
  }
  // The caller owns the region and must destroy it.
  return region;
}

PangoFontDescription* fontDescription(const HudFont& font) {
  PangoFontDescription* description = pango_font_description_from_string("Sans");
  // An absolute size is in device units, not points, so the screen's font resolution does not
  // scale it and the text keeps its proportion to the frames.
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  switch (font.weight) {
    case HudFont::Weight::regular:
      pango_font_description_set_weight(description, PANGO_WEIGHT_NORMAL);
      break;
    case HudFont::Weight::medium:
      pango_font_description_set_weight(description, PANGO_WEIGHT_MEDIUM);
      break;
    case HudFont::Weight::semibold:
      pango_font_description_set_weight(description, PANGO_WEIGHT_SEMIBOLD);
      break;
  }
  return description;
}

// One line of `text` in `font`; the caller unrefs it.
PangoLayout* lineLayout(PangoContext* context, const std::string& text, const HudFont& font) {
  PangoLayout* layout = pango_layout_new(context);
  // A line break inside the text would otherwise start a second line and upset the vertical
  // centring in drawText().
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, text.c_str(), -1);
  PangoFontDescription* description = fontDescription(font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  // Digits of equal width keep a running time from shifting sideways as it counts, provided the
  // font has the feature.
  if (font.tabularDigits) {
    PangoAttrList* attributes = pango_attr_list_new();
    // The list takes over the attribute and the layout holds its own reference to the list, so
    // only the list is released here.
    pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum=1"));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  return layout;
}

// Keeps the last look it was given and paints the whole panel from it on every draw; setLook()
// changes that state and queues the redraw. The pulse is not stored as a value: it is worked out
// from the clock at each draw, and the timer only asks for frames.
class GtkHudPanel final : public platform::HudPanel {
 public:
  GtkHudPanel() : window_(gtk_window_new(GTK_WINDOW_POPUP)) {
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "Quillet");
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_stick(window);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    // Keeps GTK from painting the theme's background, so draw() decides every pixel, the
    // transparent ones included.
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(window_);
    // The visual has to be chosen before the window is realised. The result is kept in
    // composited_, which applySize() reads, so this must come before the call at the end of the
    // constructor.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window_, rgba);
      composited_ = true;
    }
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    // The handlers get a bare pointer to the panel, which the destructor disconnects. Returning
    // TRUE ends the signal there, so GTK's own drawing does not follow.
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<GtkHudPanel*>(self)->draw(cr);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       static_cast<GtkHudPanel*>(self)->pressed(*e);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       static_cast<GtkHudPanel*>(self)->released(*e);
                       return TRUE;
                     }),
                     this);
    applySize();
  }

  ~GtkHudPanel() override {
    // The timer and the signal handlers go before the window, so none of them can run on a
    // half-destroyed panel.
    stopPulse();
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  GtkHudPanel(const GtkHudPanel&) = delete;
  GtkHudPanel& operator=(const GtkHudPanel&) = delete;

  void setLook(const HudLook& look) override {
    // The corner radius counts as a size change because the shape cut in applySize() depends on
    // it.
    const bool resized =
        look.width != look_.width || look.height != look_.height || look.cornerRadius != look_.cornerRadius;
    // Has to be compared before look_ is overwritten on the next line.
    const bool pulseStarts = look.dot.pulsing && !look_.dot.pulsing;
    look_ = look;
    // The title doubles as the window's name, for screen readers and window tools.
    gtk_window_set_title(GTK_WINDOW(window_), look.title.text.empty() ? "Quillet" : look.title.text.c_str());
    if (resized) applySize();
    // The clock restarts only when pulsing begins. A look that merely changes a text while the dot
    // pulses leaves the phase alone, so the dot does not jump back to full.
    if (pulseStarts) pulseStart_ = g_get_monotonic_time();
    updatePulse();
    gtk_widget_queue_draw(window_);
  }

  void setOrigin(double x, double y) override {
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  }

  void show() override {
    DCHECK_ON_MAIN_THREAD();
    gtk_widget_show(window_);
    // The GdkWindow exists only once the widget is realised, which showing it has done by now.
    if (GdkWindow* gdkWindow = gtk_widget_get_window(window_)) gdk_window_raise(gdkWindow);
    // Each showing begins with the dot at full strength. updatePulse() comes after the widget is
    // shown because it asks isVisible().
    pulseStart_ = g_get_monotonic_time();
    updatePulse();
  }

  void hide() override {
    DCHECK_ON_MAIN_THREAD();
    gtk_widget_hide(window_);
    // A press whose release never arrived must not count as half a click when the panel is shown
    // again.
    pressedClose_ = false;
    updatePulse();
  }

  bool isVisible() const override { return gtk_widget_get_visible(window_); }

  // Measures with the same layout that drawText() draws with, so a frame sized from this width
  // fits the text. Pango counts in units of 1/1024, so a logical width of 51200 is returned as 50.
  double textWidth(const std::string& text, const HudFont& font) override {
    PangoLayout* layout = lineLayout(gtk_widget_get_pango_context(window_), text, font);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return static_cast<double>(logical.width) / PANGO_SCALE;
  }

  std::vector<platform::HudScreen> screens() override {
    std::vector<platform::HudScreen> result;
    GdkDisplay* display = gtk_widget_get_display(window_);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle frame;
      GdkRectangle workarea;
      gdk_monitor_get_geometry(monitor, &frame);
      gdk_monitor_get_workarea(monitor, &workarea);
      result.push_back({rect(frame), rect(workarea), gdk_monitor_is_primary(monitor) != FALSE});
    }
    return result;
  }

  platform::HudPoint pointerLocation() override {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a seat or a pointer device the caller gets a default-constructed point.
    if (!pointer) return {};
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
  }

 private:
  static HudRect rect(const GdkRectangle& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

  // The look's frames have y upwards from the pill's bottom; the window's go down from its top.
  double top(const HudRect& frame) const { return look_.height - frame.y - frame.height; }

  void applySize() {
    const int width = static_cast<int>(std::lround(look_.width));
    const int height = static_cast<int>(std::lround(look_.height));
    // A window that is not resizable takes its size from this request, so the request has to
    // change along with the look.
    gtk_widget_set_size_request(window_, width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    if (!composited_) {
      cairo_region_t* region = pillRegion(width, height, look_.cornerRadius);
      gtk_widget_shape_combine_region(window_, region);
      cairo_region_destroy(region);
    }
  }

  void draw(cairo_t* cr) {
    cairo_save(cr);
    // The source operator replaces what is there, alpha included; painting a transparent colour
    // with the default operator would change nothing. The restore brings the default back for the
    // shapes that follow.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);

    // A stroke lies half on each side of its path. With a border of 2 the path runs 1 inside the
    // edge and the line covers 0 to 2, so nothing is cut off by the window. The radius shrinks by
    // the same amount to keep the outer corner as asked.
    const double inset = look_.borderWidth / 2;
    roundedRect(cr, inset, inset, look_.width - look_.borderWidth, look_.height - look_.borderWidth,
                look_.cornerRadius - inset);
    setSource(cr, look_.background);
    // The path is kept because the border strokes the same outline.
    cairo_fill_preserve(cr);
    setSource(cr, look_.border);
    cairo_set_line_width(cr, look_.borderWidth);
    cairo_stroke(cr);

    if (look_.dot.visible) {
      const HudRect& f = look_.dot.frame;
      roundedRect(cr, f.x, top(f), f.width, f.height, look_.dot.cornerRadius);
      setSource(cr, look_.dot.color, pulseOpacity());
      cairo_fill(cr);
    }
    if (look_.barsVisible) {
      // All bars are gathered in one path and filled at once.
      setSource(cr, look_.barColor);
      for (const HudRect& bar : look_.bars)
        roundedRect(cr, bar.x, top(bar), bar.width, bar.height, look_.barCornerRadius);
      cairo_fill(cr);
    }
    for (const HudText* text : {&look_.title, &look_.detail, &look_.timer, &look_.close}) drawText(cr, *text);
  }

  void drawText(cairo_t* cr, const HudText& text) {
    // Pango takes a width of -1 as no limit, so frames without a positive width are dropped before
    // they get there.
    if (!text.visible || text.text.empty() || text.frame.width <= 0) return;
    PangoLayout* layout = lineLayout(gtk_widget_get_pango_context(window_), text.text, text.font);
    // Both the ellipsis and the alignment work only against a set width.
    pango_layout_set_width(layout, static_cast<int>(text.frame.width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout,
                               text.truncate == HudText::Truncate::head ? PANGO_ELLIPSIZE_START : PANGO_ELLIPSIZE_END);
    switch (text.align) {
      case HudText::Align::left:
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
        break;
      case HudText::Align::center:
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        break;
      case HudText::Align::right:
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        break;
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double lineHeight = static_cast<double>(logical.height) / PANGO_SCALE;
    cairo_save(cr);
    // The clip is 2 taller than the frame at the top and at the bottom, which leaves room for
    // glyphs that reach slightly past it.
    cairo_rectangle(cr, text.frame.x, top(text.frame) - 2, text.frame.width, text.frame.height + 4);
    cairo_clip(cr);
    // Centres the line in its frame: a line of 16 in a frame of 20 starts 2 below the top. A
    // taller line gets a negative offset and overhangs equally on both sides.
    cairo_move_to(cr, text.frame.x, top(text.frame) + (text.frame.height - lineHeight) / 2);
    setSource(cr, text.color);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
  }

  // Linear from 1 down to the faintest and back, like the dot's pulse elsewhere.
  double pulseOpacity() const {
    if (!look_.dot.pulsing) return 1;
    const double t = static_cast<double>(g_get_monotonic_time() - pulseStart_) / G_USEC_PER_SEC;
    // At t = 1.05 s the phase is 1.5, so fade is 0.5 on the way back up and the opacity is 1 -
    // 0.65 * 0.5 = 0.675.
    const double phase = std::fmod(t, 2 * kPulseHalfPeriod) / kPulseHalfPeriod;  // 0…2
    const double fade = phase <= 1 ? phase : 2 - phase;
    return 1 - (1 - kPulseFaintest) * fade;
  }

  // Animates only while a pulsing dot is on screen.
  void updatePulse() {
    // Can be called after any change of look or visibility: a running timer is not started twice,
    // and a timer no longer wanted is removed.
    const bool wanted = look_.dot.pulsing && look_.dot.visible && isVisible();
    if (wanted && pulseTimer_ == 0) {
      pulseTimer_ = g_timeout_add(
          kPulseFrameMs,
          +[](gpointer self) -> gboolean {
            auto* panel = static_cast<GtkHudPanel*>(self);
            // The frame is read anew at each tick, so a dot moved by setLook() is followed. Only
            // its surroundings are invalidated, not the whole panel.
            const HudRect& f = panel->look_.dot.frame;
            gtk_widget_queue_draw_area(panel->window_, static_cast<int>(f.x) - 1, static_cast<int>(panel->top(f)) - 1,
                                       static_cast<int>(f.width) + 2, static_cast<int>(f.height) + 2);
            return G_SOURCE_CONTINUE;
          },
          this);
    } else if (!wanted) {
      stopPulse();
    }
  }

  void stopPulse() {
    // GLib complains about removing source 0, and the id is cleared so that updatePulse() can
    // start a new timer.
    if (pulseTimer_ != 0) g_source_remove(pulseTimer_);
    pulseTimer_ = 0;
  }

  bool onClose(double x, double y) const {
    const HudRect& f = look_.close.frame;
    // Events count y from the window's top, hence top(). The left and upper edges belong to the
    // glyph, the right and lower ones do not.
    return look_.close.visible && x >= f.x && x < f.maxX() && y >= top(f) && y < top(f) + f.height;
  }

  // Like a button: pressed and released over the close glyph, with the first click.
  void pressed(const GdkEventButton& event) {
    // GDK reports a double click as an extra event of another type, which is ignored here.
    if (event.type == GDK_BUTTON_PRESS && event.button == GDK_BUTTON_PRIMARY) pressedClose_ = onClose(event.x, event.y);
  }

  void released(const GdkEventButton& event) {
    if (event.button != GDK_BUTTON_PRIMARY) return;
    // GDK keeps sending the pointer's events to the window while a button is down, so a release
    // can lie outside the glyph or the window; dragging away cancels the click.
    const bool clicked = pressedClose_ && onClose(event.x, event.y);
    pressedClose_ = false;
    if (clicked && onCloseClicked) {
      // The callback may replace onCloseClicked or destroy the panel. The copy keeps the running
      // function alive, and no member is touched after the call.
      auto callback = onCloseClicked;
      callback();
    }
  }

  GtkWidget* window_;
  HudLook look_;
  bool composited_ = false;
  bool pressedClose_ = false;
  guint pulseTimer_ = 0;
  // In microseconds of the monotonic clock, so setting the system time does not disturb the pulse.
  gint64 pulseStart_ = 0;
};

struct GtkHudPanelFactory final : platform::HudPanelFactory {
  // Creates a GTK window straight away, so GTK must be initialised first; the new panel stays
  // hidden until show().
  std::unique_ptr<platform::HudPanel> makePanel() override { return std::make_unique<GtkHudPanel>(); }
};

}  // namespace

std::shared_ptr<platform::HudPanelFactory> makeGtkHudPanelFactory() { return std::make_shared<GtkHudPanelFactory>(); }

}  // namespace linux_platform
