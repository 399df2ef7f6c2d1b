#include "nv/app/overlay_panel.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "nv/app/overlay_view.hpp"
#include "nv/core/log.hpp"
#include "nv/os/shell.hpp"

namespace nv::app {

namespace {

constexpr std::string_view kTarget = "nolvane_lib::overlay_panel";
constexpr std::string_view kOverlayWindow = "overlay";
constexpr guint kFrameMs = 1000 / 30;

double seconds_between(core::Clock::time_point from, core::Clock::time_point to) {
    if (to <= from) return 0;
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// ---- what the pill shows ----

void PillState::show(PillKind kind, std::string text, time_point now) {
    if (!shown_since_) {
        shown_since_ = now;
        phrase_since_ = now;
    } else if (kind != kind_ || text != text_) {
        phrase_since_ = now;
    }
    kind_ = kind;
    text_ = std::move(text);
}

void PillState::set_level(float level) {
    if (!(level > 0)) {
        level_ = 0;
    } else {
        level_ = level > 1 ? 1 : level;
    }
}

PillTimes PillState::times(time_point now) const {
    if (!shown_since_) return {};
    return {seconds_between(*shown_since_, now), seconds_between(phrase_since_, now)};
}

// ---- the GTK popup ----

struct GtkPillPanel::Impl {
    Impl(os::Shell& s, core::Clock& c) : shell(s), clock(c), owner(std::this_thread::get_id()) {}
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool on_owner_thread() const { return std::this_thread::get_id() == owner; }
    void create();
    void resize(int width);
    void reshape();
    void place();

    os::Shell& shell;
    core::Clock& clock;
    const std::thread::id owner;
    PillState state;

    GtkWidget* window = nullptr;
    GdkScreen* screen = nullptr;
    gulong composited_handler = 0;
    guint timer = 0;
    int width = 0;
    // Measures phrases before the window has drawn anything.
    cairo_surface_t* measure_surface = nullptr;
    cairo_t* measure = nullptr;
};

namespace {

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* impl = static_cast<GtkPillPanel::Impl*>(data);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (impl->state.has_content()) {
        overlay_view::draw_pill(cr, impl->state.kind(), impl->state.text(), impl->state.level(),
                                impl->state.times(impl->clock.now()),
                                gtk_widget_get_allocated_width(widget));
    }
    return TRUE;  // the window draws no background of its own
}

gboolean on_frame(gpointer data) {
    auto* impl = static_cast<GtkPillPanel::Impl*>(data);
    gtk_widget_queue_draw(impl->window);
    return G_SOURCE_CONTINUE;
}

void on_composited_changed(GdkScreen*, gpointer data) {
    auto* impl = static_cast<GtkPillPanel::Impl*>(data);
    impl->reshape();
    gtk_widget_queue_draw(impl->window);
}

}  // namespace

void GtkPillPanel::Impl::create() {
    window = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, "Nolvane status");
    // Compositors that draw shadows of their own leave docks out (picom's shipped settings,
    // xcompmgr -C); the pill draws its own.
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_stick(w);
    gtk_widget_set_app_paintable(window, TRUE);

    screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), this);
    composited_handler = g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);

    // No input region: every click goes to whatever lies below.
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, nothing);
    cairo_region_destroy(nothing);

    // No compositor's shadow, whatever its settings for the window's type (picom honours this).
    gtk_widget_realize(window);
    const gulong no_shadow = 0;
    gdk_property_change(gtk_widget_get_window(window), gdk_atom_intern_static_string("_COMPTON_SHADOW"),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(&no_shadow), 1);
}

void GtkPillPanel::Impl::resize(int new_width) {
    width = new_width;
    const int height = static_cast<int>(overlay_view::kPillHeight);
    gtk_widget_set_size_request(window, width, height);
    gtk_window_resize(GTK_WINDOW(window), width, height);
    reshape();
}

// With a compositor the transparent margin shows the desktop through it. Without one, what is
// transparent would show black, so the window is cut to the body's rounded shape instead.
void GtkPillPanel::Impl::reshape() {
    if (width <= 0) return;
    if (gdk_screen_is_composited(screen)) {
        gtk_widget_shape_combine_region(window, nullptr);
        return;
    }
    const int height = static_cast<int>(overlay_view::kPillHeight);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
    cairo_t* cr = cairo_create(mask);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const double body = std::max(width - 36.0, 48.0);
    const double r = 24;
    cairo_new_sub_path(cr);
    cairo_arc(cr, 18 + body - r, 18 + r, r, -G_PI / 2, G_PI / 2);
    cairo_arc(cr, 18 + r, 18 + r, r, G_PI / 2, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
}

// Centred on the hidden "overlay" web window, which the controller has put where the pill
// belongs; on the middle of the screen when that window has no usable frame.
void GtkPillPanel::Impl::place() {
    const double height = overlay_view::kPillHeight;
    const auto position = shell.window_outer_position(kOverlayWindow);
    const auto size = shell.window_outer_size(kOverlayWindow);
    double x = 0;
    double y = 0;
    if (position && size && size->width >= 1 && size->height >= 1) {
        // The shell counts physical pixels, GTK logical ones.
        const double scale = gtk_widget_get_scale_factor(window);
        x = position->x / scale + (size->width / scale - width) * 0.5;
        y = position->y / scale + (size->height / scale - height) * 0.5;
    } else {
        GdkDisplay* display = gdk_screen_get_display(screen);
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        x = area.x + (area.width - width) * 0.5;
        y = area.y + (area.height - height) * 0.5;
    }
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

GtkPillPanel::GtkPillPanel(os::Shell& shell, core::Clock& clock)
    : impl_(std::make_unique<Impl>(shell, clock)) {}

GtkPillPanel::Impl::~Impl() {
    if (timer != 0) g_source_remove(timer);
    if (composited_handler != 0) g_signal_handler_disconnect(screen, composited_handler);
    if (window) gtk_widget_destroy(window);
    if (measure) cairo_destroy(measure);
    if (measure_surface) cairo_surface_destroy(measure_surface);
}

GtkPillPanel::~GtkPillPanel() {
    // The last holder may be another thread (queued tasks share the panel); the window and the
    // callbacks that use this state then go on the main thread, whenever its loop runs again.
    if (impl_->on_owner_thread() || !impl_->window) return;
    g_idle_add(
        [](gpointer impl) -> gboolean {
            delete static_cast<Impl*>(impl);
            return G_SOURCE_REMOVE;
        },
        impl_.release());
}

void GtkPillPanel::show_panel(PillKind kind, const std::string& text) {
    Impl& p = *impl_;
    // The web window only marks the place; it never shows.
    (void)p.shell.hide_window(kOverlayWindow);
    if (!p.on_owner_thread()) return;

    p.state.show(kind, text, p.clock.now());
    if (!p.window) {
        p.create();
        p.measure_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        p.measure = cairo_create(p.measure_surface);
    }
    const int width = static_cast<int>(
        std::ceil(overlay_view::pill_width(kind, overlay_view::phrase_width(p.measure, text))));
    // Compositors mishandle a window that they first saw unmapped and that was then moved or
    // sized before its map (GTK moves a new popup from the screen's corner): xcompmgr -c gives
    // it a rectangular shadow of its own, and a compositor started while the pill was hidden
    // may not show it at all. Both right themselves when the size changes after the map, so
    // the pill maps one pixel narrower and takes its width right away.
    const bool mapping = !gtk_widget_get_visible(p.window);
    if (mapping) {
        p.resize(width - 1);
    } else if (width != p.width) {
        p.resize(width);
    }
    p.place();
    if (p.timer == 0) p.timer = g_timeout_add(kFrameMs, on_frame, &p);

    gtk_widget_show(p.window);
    if (mapping) {
        p.resize(width);
        p.place();
    }
    gdk_window_raise(gtk_widget_get_window(p.window));
    gtk_widget_queue_draw(p.window);
    core::log(core::Level::Info, kTarget, "status pill raised",
              {{"text", text}, {"level", "popup"}, {"visible", static_cast<bool>(gtk_widget_get_visible(p.window))}});
}

void GtkPillPanel::hide_panel() {
    Impl& p = *impl_;
    if (!p.on_owner_thread()) return;
    if (p.timer != 0) {
        g_source_remove(p.timer);
        p.timer = 0;
    }
    if (p.window) gtk_widget_hide(p.window);
}

void GtkPillPanel::set_level(float level) {
    if (!impl_->on_owner_thread()) return;
    impl_->state.set_level(level);
}

}  // namespace nv::app
