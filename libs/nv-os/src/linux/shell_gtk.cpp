#include "nv/os/shell_gtk.hpp"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nv/os/appearance_gtk.hpp"
#include "command_pool.hpp"
#include "main_queue.hpp"
#include "nv/core/json_text.hpp"
#include "nv/core/log.hpp"
#include "page_script.hpp"
#include "status_notifier.hpp"

namespace nv::os {

using core::fail;
using core::Result;
using linux_shell::CommandPool;
using linux_shell::MainQueue;

namespace {

constexpr std::string_view kTarget = "nv_os::shell";
constexpr std::string_view kScheme = "nolvane";
constexpr std::string_view kOrigin = "nolvane://app/";
constexpr std::size_t kCommandThreads = 4;
// Calls of one command that may wait for minutes, run at once; more wait their turn, up to a
// number far beyond what a person asks for, and further ones are refused.
constexpr std::size_t kLongCommandThreads = 4;
constexpr std::size_t kLongCommandWaiting = 64;
// Width of the invisible strips along the edges of a frameless window that resize it.
constexpr int kResizeBorder = 6;
// How long a window shown once painted waits for its page to say that it is drawn before it
// shows the page as it is, and how long the page's picture is kept under it once shown: the
// page's first frames come within a fraction of that.
constexpr guint kPageWaitMs = 5000;
constexpr guint kPictureMs = 3000;
// A window with a frame of its own shows it when its page is not drawn by this long after the
// process started (on a quiet computer it is, well before), at once when it is asked to show
// later than that. A page drawn already only needs its picture, which takes a moment: its frame
// waits that long. With the frame on the screen, the page has longer to say that it is drawn.
constexpr std::chrono::milliseconds kFrameAfterStart{900};
constexpr std::chrono::milliseconds kFrameForAPicture{250};
constexpr guint kFramedPageWaitMs = 15000;

template <class T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

Result<void, std::string> no_window(std::string_view label) {
    return fail(fmt::format("no window is labelled {}", label));
}

std::string reply_ok(std::string_view json) { return fmt::format("{{\"ok\":{}}}", json); }

std::string reply_error(std::string_view text) {
    return nlohmann::json{{"err", std::string(text)}}.dump();
}

// An image file (SVG, PNG) drawn `width` pixels wide.
GdkPixbuf* pixbuf_of_width(std::span<const unsigned char> image, int width) {
    if (image.empty() || width <= 0) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer wanted) {
                         const int want = GPOINTER_TO_INT(wanted);
                         if (w > 0 && h > 0) gdk_pixbuf_loader_set_size(l, want, std::max(1, h * want / w));
                     }),
                     GINT_TO_POINTER(width));
    GdkPixbuf* pixbuf = nullptr;
    GError* error = nullptr;
    if (gdk_pixbuf_loader_write(loader, image.data(), image.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        core::log(core::Level::Warn, kTarget, "cannot draw the window frame's logo",
                  {{"error", error ? error->message : "unknown"}});
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (error) g_error_free(error);
    g_object_unref(loader);
    return pixbuf;
}

GdkPixbuf* pixbuf_from_png(const std::vector<unsigned char>& png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

// When the process started, as the system counts it (its start time in /proc, in clock ticks
// since the boot); now when it cannot be read.
std::chrono::steady_clock::time_point process_start() {
    const auto now = std::chrono::steady_clock::now();
    std::ifstream file("/proc/self/stat");
    std::string line;
    std::getline(file, line);
    const auto name_end = line.rfind(')');
    timespec boot{};
    if (name_end == std::string::npos || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return now;
    // After the name: the state is the 3rd field of the line, the start time the 22nd.
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    char* end = nullptr;
    const unsigned long long started = std::strtoull(field.c_str(), &end, 10);
    if (ticks <= 0 || field.empty() || *end != '\0') return now;
    const auto since_boot = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
    const auto at = std::chrono::milliseconds(started * 1000 / static_cast<unsigned long long>(ticks));
    return now - std::max(std::chrono::steady_clock::duration::zero(),
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(since_boot - at));
}

void set_source(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// How long a window asked to show now waits before it shows its frame.
guint frame_delay_ms(std::chrono::steady_clock::time_point process_started, bool page_ready) {
    using std::chrono::milliseconds;
    milliseconds left = std::chrono::duration_cast<milliseconds>(process_started + kFrameAfterStart -
                                                                 std::chrono::steady_clock::now());
    left = std::max(left, page_ready ? kFrameForAPicture : milliseconds::zero());
    return static_cast<guint>(left.count());
}

}  // namespace

// One web window: a GTK window holding the web view of one page.
struct View {
    GtkShell::Impl* shell = nullptr;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* webview = nullptr;
    WindowEventHandler handler;
    // Events the page listens to, with the number of its listeners.
    std::map<std::string, int, std::less<>> listening;
    // Where the window system first put the window, or the application last moved it, or the
    // user did: a configure event elsewhere is a move of the user's.
    std::optional<PhysicalPosition> last_position;
    // The last press of a mouse button on the page, from which a window drag starts.
    std::optional<GdkEventButton> last_press;
    // The page's address while it waits for the window's first showing.
    std::optional<std::string> unloaded_page;

    // A web view draws nothing while its window is hidden, and its frames take a while once the
    // window is shown (the first ones a few hundred milliseconds): meanwhile the window would
    // stand blank. A window shown once painted waits for its page to say that it is drawn, takes
    // a picture of the page and appears with the picture under the page, where it shows until
    // the page's frames cover it.
    bool page_loaded = false;
    bool page_ready = false;
    // Asked to show; waiting for the page.
    bool waiting = false;
    bool present_when_shown = false;
    guint wait_timer = 0;
    GCancellable* picture_request = nullptr;
    cairo_surface_t* picture = nullptr;
    guint picture_timer = 0;
    // A page that takes longer (on a busy computer) has the window appear meanwhile with the
    // application's own frame in place of the page, which the page and its picture replace once
    // it is drawn.
    GtkWidget* cover = nullptr;
    std::chrono::steady_clock::time_point process_started;
    guint frame_timer = 0;
    bool covering = false;
    bool page_out_of_sight = false;
    // The frame's logo, by style (dark or not) and scale.
    std::map<std::pair<bool, int>, GObjectPtr<GdkPixbuf>> logos;
    // A centred window is placed once, when it is first shown; then it stays where the user
    // puts it.
    bool placed = false;

    View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() {
        stop_waiting();
        drop_picture();
    }

    void show();
    void hide();
    void present();
    void load_failed();
    void ready();
    // Draws the page's picture, if any, under the page.
    void draw_picture(cairo_t* cr) const;
    // Draws the frame that stands in the page's place.
    void draw_frame(GtkWidget* widget, cairo_t* cr);

private:
    void take_picture();
    void show_frame();
    void show_now();
    void map();
    void place();
    void paint_background();
    void paint_frame(cairo_t* cr, int width, int height, int scale, GdkWindow* target);
    void uncover();
    void stop_waiting();
    void drop_picture();
    static void on_picture(GObject* source, GAsyncResult* result, gpointer data);
};

void View::show() {
    if (unloaded_page) {
        webkit_web_view_load_uri(webview, unloaded_page->c_str());
        unloaded_page.reset();
    }
    if (gtk_widget_get_visible(window)) return;
    if (!options.shown_once_painted) {
        map();
        return;
    }
    if (waiting) return;
    waiting = true;
    if (options.frame) {
        frame_timer = g_timeout_add(
            frame_delay_ms(process_started, page_ready),
            [](gpointer data) -> gboolean {
                auto* view = static_cast<View*>(data);
                view->frame_timer = 0;
                view->show_frame();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    wait_timer = g_timeout_add(
        options.frame ? kFramedPageWaitMs : kPageWaitMs,
        [](gpointer data) -> gboolean {
            auto* view = static_cast<View*>(data);
            view->wait_timer = 0;
            core::log(core::Level::Warn, kTarget, "the page has not said that it is drawn; showing it as it is",
                      {{"window", view->options.label}});
            if (view->picture_request) return G_SOURCE_REMOVE;
            if (view->page_loaded) {
                view->take_picture();
            } else {
                view->show_now();
            }
            return G_SOURCE_REMOVE;
        },
        this);
    if (page_ready) take_picture();
}

void View::hide() {
    stop_waiting();
    uncover();
    drop_picture();
    present_when_shown = false;
    gtk_widget_hide(window);
}

void View::present() {
    if (waiting && !covering) {
        present_when_shown = true;
    } else {
        gtk_window_present(GTK_WINDOW(window));
    }
}

void View::ready() {
    page_ready = true;
    if (waiting && !picture_request) take_picture();
}

void View::load_failed() {
    page_loaded = true;
    // Nothing to wait for: never an invisible window.
    if (waiting) show_now();
}

void View::draw_picture(cairo_t* cr) const {
    if (!picture) return;
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
}

namespace {

// A picture asked for by a view, which cancels the request when it no longer waits for it (or is
// gone): the answer comes all the same.
struct PictureRequest {
    View* view;
    GObjectPtr<GCancellable> cancellable;
};

}  // namespace

void View::take_picture() {
    picture_request = g_cancellable_new();
    auto* request = new PictureRequest{this, GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(picture_request)))};
    webkit_web_view_get_snapshot(webview, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 picture_request, on_picture, request);
}

void View::on_picture(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PictureRequest> request(static_cast<PictureRequest*>(data));
    GError* error = nullptr;
    cairo_surface_t* taken = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) g_error_free(error);
    if (g_cancellable_is_cancelled(request->cancellable.get())) {
        if (taken) cairo_surface_destroy(taken);
        return;
    }
    View* view = request->view;
    g_clear_object(&view->picture_request);
    if (taken) {
        view->drop_picture();
        // The picture comes in the screen's pixels, without saying so.
        const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view->webview));
        cairo_surface_set_device_scale(taken, scale, scale);
        view->picture = taken;
        // By then the page's own frames cover it for good.
        view->picture_timer = g_timeout_add(
            kPictureMs,
            [](gpointer v) -> gboolean {
                auto* self = static_cast<View*>(v);
                self->picture_timer = 0;
                self->drop_picture();
                self->paint_background();
                return G_SOURCE_REMOVE;
            },
            view);
    }
    view->show_now();
}

void View::show_frame() {
    core::log(core::Level::Debug, kTarget, "the page is not drawn yet; showing the window's frame",
              {{"window", options.label}});
    covering = true;
    // A page not drawn yet is put out of sight: so the web view draws nothing of it before it is
    // ready (its first frames are light, before the page has its style), and shown again it draws
    // nothing until its next frame, as in a window first shown, over the page's picture. A page
    // drawn before, only waiting for its picture, stays where it is, under the frame, with the
    // keys and the pointer where the user left them.
    page_out_of_sight = !page_ready;
    if (page_out_of_sight) gtk_widget_hide(GTK_WIDGET(webview));
    gtk_widget_show(cover);
    map();
    if (present_when_shown) gtk_window_present(GTK_WINDOW(window));
    present_when_shown = false;
}

void View::show_now() {
    stop_waiting();
    uncover();
    if (gtk_widget_get_visible(window)) {
        // The frame gives way to the page: what lies under it from now on.
        paint_background();
    } else {
        map();
    }
    if (present_when_shown) gtk_window_present(GTK_WINDOW(window));
    present_when_shown = false;
}

// A window shown before it has its place comes up where the window system first put it (the
// top left corner) and moves; one shown before it is painted stands black, or shows what was
// under it, until the application draws, which takes a while on a busy computer. So the window
// gets its place first, and the X server is given the first picture to show: it paints the
// window's background the moment the window comes on the screen, before the application hears of
// it.
void View::map() {
    place();
    paint_background();
    gtk_widget_show(window);
}

void View::place() {
    if (!options.centered || placed) return;
    placed = true;
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a primary output (a bare X server) have their first one.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    // A move asked for by the application itself, which every window manager keeps.
    gtk_window_move(GTK_WINDOW(window), area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
}

void View::uncover() {
    if (!covering) return;
    if (page_out_of_sight) {
        gtk_widget_show(GTK_WIDGET(webview));
        // The keys go to the page, as in a window first shown.
        gtk_widget_grab_focus(GTK_WIDGET(webview));
    }
    gtk_widget_hide(cover);
    covering = false;
    page_out_of_sight = false;
}

void View::stop_waiting() {
    waiting = false;
    if (wait_timer) g_source_remove(wait_timer);
    wait_timer = 0;
    if (frame_timer) g_source_remove(frame_timer);
    frame_timer = 0;
    if (picture_request) {
        g_cancellable_cancel(picture_request);
        g_clear_object(&picture_request);
    }
}

void View::drop_picture() {
    if (picture_timer) g_source_remove(picture_timer);
    picture_timer = 0;
    if (picture) cairo_surface_destroy(picture);
    picture = nullptr;
}

struct GtkShell::Impl {
    GtkShellConfig config;
    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
    WebKitWebContext* context = nullptr;
    std::map<std::string, std::unique_ptr<View>, std::less<>> views;
    CommandHandler commands;
    CommandLanes lanes;
    std::unique_ptr<CommandPool> pool =
        std::make_unique<CommandPool>(kCommandThreads, kLongCommandThreads, kLongCommandWaiting);
    std::unique_ptr<linux_shell::StatusNotifier> tray;
    std::unique_ptr<linux_shell::Appearance> appearance;
    ExitRequestHandler on_exit_request;
    std::optional<int> exit_code;
    // Why the loop ended, when it ended on an error.
    std::optional<std::string> failure;
    bool loop_running = false;
    // The pages' last word before the loop ends: how many have still to finish, and the limit.
    struct Ending {
        bool started = false;
        std::size_t pages = 0;
        guint timer = 0;
        GObjectPtr<GCancellable> cancellable;
    } ending;
    const std::chrono::steady_clock::time_point process_started = process_start();
    ColorScheme color_scheme = ColorScheme::system;

    ~Impl() {
        pool.reset();
        queue->close();
        for (auto& [label, view] : views) {
            if (view->window) gtk_widget_destroy(view->window);
        }
        views.clear();
        tray.reset();
        if (context) g_object_unref(context);
    }

    View* find(std::string_view label) {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second.get();
    }

    View* find(WebKitWebView* webview) {
        for (auto& [label, view] : views) {
            if (view->webview == webview) return view.get();
        }
        return nullptr;
    }

    int scale() const {
        GdkScreen* screen = gdk_screen_get_default();
        GdkWindow* root = screen ? gdk_screen_get_root_window(screen) : nullptr;
        return root ? gdk_window_get_scale_factor(root) : 1;
    }

    bool granted(const View& view, std::string_view operation) const {
        auto it = config.permissions.find(view.options.label);
        return it != config.permissions.end() && it->second.contains(std::string(operation));
    }

    // A window's close request: its handler decides, else it goes.
    void request_close(View& view) {
        if (view.handler &&
            view.handler({WindowEventKind::close_requested, {}}) == EventResponse::prevent_default) {
            return;
        }
        destroy(view.options.label);
    }

    void destroy(std::string_view label) {
        auto it = views.find(label);
        if (it == views.end()) return;
        std::unique_ptr<View> view = std::move(it->second);
        views.erase(it);
        gtk_widget_destroy(view->window);
    }

    void deliver(View& view, std::string_view event, std::string_view payload) {
        if (!view.listening.contains(event)) return;
        const std::string script = linux_shell::event_script(event, payload);
        webkit_web_view_evaluate_javascript(view.webview, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // Whether what the shell draws of its own is dark: as the application says, else as the
    // desktop's colour scheme does, which GTK's settings hold (as the web views read it).
    bool dark() const {
        if (color_scheme != ColorScheme::system) return color_scheme == ColorScheme::dark;
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return false;
        gboolean prefers_dark = FALSE;
        gchar* theme = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers_dark, "gtk-theme-name", &theme, nullptr);
        const bool dark_theme = theme && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, ":dark"));
        g_free(theme);
        return prefers_dark || dark_theme;
    }

    // Tells the pages that listen that the application ends, and ends the loop once each has
    // finished with it or the wait is over.
    void end_loop();
    void page_finished();
    void stop_loop();
    // Drops what is left of the ending once the loop has ended: late answers find nobody.
    void forget_ending();

    Result<void, std::string> build_window(const WindowOptions& options);
    void on_script_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply);
    void window_operation(View& view, std::string_view operation);
    void serve(WebKitURISchemeRequest* request);
};

// The window's background, for the X server to paint wherever the window comes into sight: the
// frame while it covers the page, the page's picture while it lies under the page, else the page's
// background colour when there is a frame (nothing of the application's own without one).
void View::paint_background() {
    if (!options.shown_once_painted) return;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const Window xid = GDK_WINDOW_XID(gdk);
    if (!covering && !picture && !options.frame) {
        XSetWindowBackgroundPixmap(display, xid, None);
        return;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    cairo_surface_t* surface = gdk_window_create_similar_surface(gdk, CAIRO_CONTENT_COLOR, std::max(1, width),
                                                                 std::max(1, height));
    if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_XLIB) {
        cairo_t* cr = cairo_create(surface);
        if (covering) {
            paint_frame(cr, width, height, gdk_window_get_scale_factor(gdk), gdk);
        } else {
            // Where a picture taken at another size does not reach: the page's background (white
            // is a web page's own).
            set_source(cr, !options.frame ? 0xFFFFFF
                           : shell->dark()  ? options.frame->dark.background
                                            : options.frame->light.background);
            cairo_paint(cr);
            draw_picture(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // The window keeps the pixmap for as long as it is its background.
        XSetWindowBackgroundPixmap(display, xid, cairo_xlib_surface_get_drawable(surface));
    }
    cairo_surface_destroy(surface);
}

void View::draw_frame(GtkWidget* widget, cairo_t* cr) {
    paint_frame(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                gtk_widget_get_scale_factor(widget), gtk_widget_get_window(widget));
}

void View::paint_frame(cairo_t* cr, int width, int height, int scale, GdkWindow* target) {
    const bool dark = shell->dark();
    const WindowFrame::Style& style = dark ? options.frame->dark : options.frame->light;
    set_source(cr, style.background);
    cairo_paint(cr);
    scale = std::max(1, scale);
    auto [it, added] = logos.try_emplace({dark, scale});
    if (added) it->second.reset(pixbuf_of_width(style.logo, options.frame->logo_width * scale));
    GdkPixbuf* logo = it->second.get();
    if (!logo) return;
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(logo, scale, target);
    const double logo_width = static_cast<double>(gdk_pixbuf_get_width(logo)) / scale;
    const double logo_height = static_cast<double>(gdk_pixbuf_get_height(logo)) / scale;
    cairo_set_source_surface(cr, surface, std::round((width - logo_width) / 2), std::round((height - logo_height) / 2));
    cairo_paint(cr);
    cairo_surface_destroy(surface);
}

namespace {

// --- The application's scheme -------------------------------------------------------------

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkShell::Impl*>(data)->serve(request);
}

}  // namespace

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    const bool ours = host && std::string_view(host) == "app";
    const std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (!ours) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The resolver answers from the embedded files only; nothing is read from disk.
    const std::optional<Asset> asset = config.assets(path);
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string mime(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Module scripts load in CORS mode, even from the page's own origin on a custom scheme.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "nolvane://app");
    if (mime == "text/html") {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    config.content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// --- The end ------------------------------------------------------------------------------

namespace {

// A page's answer to the end, which finds the shell only while it still waits for it.
struct EndingAnswer {
    GtkShell::Impl* shell;
    std::string window;
    GObjectPtr<GCancellable> cancellable;
};

void on_page_ended(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<EndingAnswer> answer(static_cast<EndingAnswer*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    const bool cancelled = g_cancellable_is_cancelled(answer->cancellable.get());
    if (error && !cancelled) {
        core::log(core::Level::Warn, kTarget, "a page failed to finish as the application ends",
                  {{"window", answer->window}, {"error", error->message}});
    }
    if (error) g_error_free(error);
    if (!cancelled) answer->shell->page_finished();
}

}  // namespace

void GtkShell::Impl::end_loop() {
    if (ending.started) return;
    ending.started = true;
    ending.cancellable.reset(g_cancellable_new());
    const std::string body = linux_shell::awaited_event_function(kEndingEvent, "null");
    for (auto& [label, view] : views) {
        if (!view->listening.contains(kEndingEvent)) continue;
        ++ending.pages;
        auto* answer = new EndingAnswer{
            this, label, GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(ending.cancellable.get())))};
        webkit_web_view_call_async_javascript_function(view->webview, body.c_str(), static_cast<gssize>(body.size()),
                                                       nullptr, nullptr, nullptr, ending.cancellable.get(),
                                                       on_page_ended, answer);
    }
    if (ending.pages == 0) {
        stop_loop();
        return;
    }
    core::log(core::Level::Debug, kTarget, "waiting for the pages to finish before ending",
              {{"pages", ending.pages}});
    ending.timer = g_timeout_add(
        static_cast<guint>(kEndingWait.count()),
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            impl->ending.timer = 0;
            core::log(core::Level::Warn, kTarget, "the pages did not finish in time; ending without them",
                      {{"pages", impl->ending.pages}, {"waited_ms", kEndingWait.count()}});
            impl->stop_loop();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::Impl::page_finished() {
    if (ending.pages > 0 && --ending.pages == 0) stop_loop();
}

void GtkShell::Impl::stop_loop() {
    if (ending.timer) g_source_remove(ending.timer);
    ending.timer = 0;
    if (loop_running) gtk_main_quit();
}

void GtkShell::Impl::forget_ending() {
    if (ending.timer) g_source_remove(ending.timer);
    ending.timer = 0;
    if (ending.cancellable) g_cancellable_cancel(ending.cancellable.get());
}

// --- Messages from pages ------------------------------------------------------------------

namespace {

// An answer owed to a page: its reply handle and the script context it came from. WebKit and its
// script engine take them only on the main thread, where they are created, answered and released;
// one released elsewhere can bring the script engine down at any later moment.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (std::this_thread::get_id() != main_thread_) {
            assert(!"a page's reply released off the main thread");
            // Kept rather than released where it could crash the script engine.
            core::log(core::Level::Error, kTarget, "a page's reply reached its end off the main thread");
            return;
        }
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }

    void send(const std::string& text) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(context_, text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    const std::thread::id main_thread_ = std::this_thread::get_id();
};

// A reply on its way through a command's threads, which hold it only here: the answer hands it
// back to the main thread with the text, and a job dropped unanswered hands it back as it ends,
// so that the main thread always lets go of it last.
class ReplyHandover {
public:
    ReplyHandover(std::shared_ptr<PendingReply> reply, std::shared_ptr<MainQueue> queue)
        : reply_(std::move(reply)), queue_(std::move(queue)) {}
    ReplyHandover(const ReplyHandover&) = delete;
    ReplyHandover& operator=(const ReplyHandover&) = delete;
    ~ReplyHandover() {
        if (reply_) (void)queue_->post([reply = std::move(reply_)] {});
    }

    void answer(std::string text) {
        if (!reply_) return;
        (void)queue_->post([reply = std::move(reply_), text = std::move(text)] { reply->send(text); });
    }

private:
    std::shared_ptr<PendingReply> reply_;
    std::shared_ptr<MainQueue> queue_;
};

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* view = static_cast<View*>(data);
    view->shell->on_script_message(*view, value, reply);
    return TRUE;
}

}  // namespace

void GtkShell::Impl::on_script_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Only pages of the application's own scheme may talk to the shell.
    const char* uri = webkit_web_view_get_uri(view.webview);
    if (!uri || !std::string_view(uri).starts_with(kOrigin)) {
        core::log(core::Level::Warn, kTarget, "refused a message from a foreign page",
                  {{"window", view.options.label}});
        pending->send(reply_error("this page may not use the application"));
        return;
    }
    nlohmann::json message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        // The arguments sit one level inside the message.
        const bool too_deep = core::json_text::nesting_depth(text) > kMaxArgumentNesting + 1;
        if (!too_deep) message = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
        if (too_deep) {
            pending->send(reply_error(kArgumentsTooDeep));
            return;
        }
    }
    const auto field = [&](const char* key) -> std::string {
        const auto it = message.is_object() ? message.find(key) : message.end();
        return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string kind = field("kind");
    if (kind == "invoke") {
        const auto args = message.find("args");
        CommandCall call{view.options.label, field("name"),
                         args != message.end() ? args->dump() : std::string("{}")};
        core::log(core::Level::Trace, kTarget, "command", {{"window", call.window}, {"name", call.name}});
        if (!commands) {
            pending->send(reply_error(fmt::format("Command {} not found", call.name)));
            return;
        }
        const std::optional<CommandLane> lane = lanes ? lanes(call) : std::nullopt;
        const std::string name = call.name;
        // The same call again from the same window, while the first still waits for a thread.
        std::string key = lane && !lane->ordered ? call.window + '\n' + lane->asks : std::string();
        auto answer = [handler = commands, call = std::move(call)] {
            CommandReply result = fail(std::string("the command failed unexpectedly"));
            try {
                result = handler(call);
            } catch (const std::exception& e) {
                core::log(core::Level::Error, kTarget, "command failed unexpectedly",
                          {{"command", call.name}, {"error", e.what()}});
            }
            return result ? reply_ok(*result) : reply_error(result.error());
        };
        auto handover = std::make_shared<ReplyHandover>(std::move(pending), queue);
        auto deliver = [handover](const std::string& text) { handover->answer(text); };
        if (lane) {
            if (!pool->submit_long(lane->name, lane->ordered, std::move(key), std::move(answer), std::move(deliver))) {
                core::log(core::Level::Warn, kTarget, "refused a command: too many calls of it wait",
                          {{"window", view.options.label}, {"command", name}});
                handover->answer(reply_error(fmt::format(
                    "Too many requests of this kind are waiting ({}); try again when they have finished.", name)));
            }
        } else {
            pool->submit([answer = std::move(answer), deliver = std::move(deliver)] { deliver(answer()); });
        }
        return;
    }
    if (kind == "ready") {
        view.ready();
        pending->send(reply_ok("null"));
        return;
    }
    if (kind == "listen" || kind == "unlisten") {
        if (!granted(view, "event:listen")) {
            pending->send(reply_error(fmt::format("the window {} may not listen to events", view.options.label)));
            return;
        }
        const std::string event = field("event");
        if (kind == "listen") {
            ++view.listening[event];
        } else if (auto it = view.listening.find(event); it != view.listening.end() && --it->second <= 0) {
            view.listening.erase(it);
        }
        pending->send(reply_ok("null"));
        return;
    }
    if (kind == "window") {
        const std::string operation = field("operation");
        if (!granted(view, "window:" + operation)) {
            pending->send(reply_error(fmt::format("the window {} may not {}", view.options.label, operation)));
            return;
        }
        // Answered first: a close may take the page away.
        pending->send(reply_ok("null"));
        window_operation(view, operation);
        return;
    }
    pending->send(reply_error("unknown message"));
}

void GtkShell::Impl::window_operation(View& view, std::string_view operation) {
    GtkWindow* window = GTK_WINDOW(view.window);
    if (operation == "minimize") {
        gtk_window_iconify(window);
    } else if (operation == "toggle_maximize") {
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else if (view.options.resizable && view.options.maximizable) {
            gtk_window_maximize(window);
        }
    } else if (operation == "close") {
        request_close(view);
    } else if (operation == "hide") {
        view.hide();
    } else if (operation == "show") {
        view.show();
    } else if (operation == "set_focus") {
        view.present();
    } else if (operation == "start_dragging" && view.last_press) {
        const GdkEventButton& press = *view.last_press;
        gtk_window_begin_move_drag(window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                                   static_cast<gint>(press.y_root), press.time);
    }
}

// --- Windows ------------------------------------------------------------------------------

namespace {

// A window the user may not resize has its size as both its least and its most. (GTK's own
// fixed size follows the page's natural size, which a web view never gives back: such a
// window could never shrink.)
void fix_size(GtkWindow* window, int width, int height) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->shell->request_close(*view);
    return TRUE;  // the shell destroys the window itself when the close goes ahead
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return FALSE;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gdk_window_get_scale_factor(gdk);
    const PhysicalPosition position{frame.x * scale, frame.y * scale};
    // The first position a window gets is where the window system placed it as it was shown:
    // no move of the user's.
    const bool moved = view->last_position && view->last_position != position;
    view->last_position = position;
    if (moved && view->handler) view->handler({WindowEventKind::moved, position});
    return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<View*>(data)->last_press = *event;
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool ours = uri && std::string_view(uri).starts_with(kOrigin);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Pages never leave the application, nor open windows of their own; web links go through
    // the application's commands.
    core::log(core::Level::Warn, kTarget, "refused a navigation",
              {{"window", static_cast<View*>(data)->options.label}, {"uri", uri ? uri : ""}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document starts with no listeners, and has drawn nothing yet.
        view->listening.clear();
        view->page_loaded = false;
        view->page_ready = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        view->page_loaded = true;
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
    auto* view = static_cast<View*>(data);
    core::log(core::Level::Warn, kTarget, "the page did not load",
              {{"window", view->options.label}, {"uri", uri ? uri : ""}, {"error", error ? error->message : ""}});
    view->load_failed();
    return FALSE;
}

void on_web_process_terminated(WebKitWebView* webview, WebKitWebProcessTerminationReason reason, gpointer data) {
    core::log(core::Level::Warn, kTarget, "the page's process ended; reloading",
              {{"window", static_cast<View*>(data)->options.label},
               {"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory"}});
    webkit_web_view_reload(webview);
}

// Only editing actions: a page has nothing to reload, go back to or inspect.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
                break;
            default:
                webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;
}

struct ResizeEdge {
    GdkWindowEdge edge;
    GtkAlign halign;
    GtkAlign valign;
    const char* cursor;
};

constexpr ResizeEdge kEdges[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, "se-resize"},
};

gboolean on_edge_press(GtkWidget* strip, GdkEventButton* event, gpointer data) {
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(strip));
    if (gtk_window_is_maximized(window)) return FALSE;
    const auto* edge = static_cast<const ResizeEdge*>(data);
    gtk_window_begin_resize_drag(window, edge->edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

void on_edge_realize(GtkWidget* strip, gpointer data) {
    const auto* edge = static_cast<const ResizeEdge*>(data);
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(strip), edge->cursor);
    if (cursor) {
        gdk_window_set_cursor(gtk_widget_get_window(strip), cursor);
        g_object_unref(cursor);
    }
}

// Invisible strips along the edges and corners of a frameless window, from which the user
// resizes it as from a frame.
void add_resize_edges(GtkOverlay* overlay) {
    for (const ResizeEdge& edge : kEdges) {
        GtkWidget* strip = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
        gtk_event_box_set_above_child(GTK_EVENT_BOX(strip), TRUE);
        const bool corner_or_vertical = edge.halign != GTK_ALIGN_FILL;
        const bool corner_or_horizontal = edge.valign != GTK_ALIGN_FILL;
        gtk_widget_set_size_request(strip, corner_or_vertical ? kResizeBorder * (corner_or_horizontal ? 2 : 1) : -1,
                                    corner_or_horizontal ? kResizeBorder * (corner_or_vertical ? 2 : 1) : -1);
        gtk_widget_set_halign(strip, edge.halign);
        gtk_widget_set_valign(strip, edge.valign);
        gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(strip, "button-press-event", G_CALLBACK(on_edge_press), const_cast<ResizeEdge*>(&edge));
        g_signal_connect(strip, "realize", G_CALLBACK(on_edge_realize), const_cast<ResizeEdge*>(&edge));
        gtk_overlay_add_overlay(overlay, strip);
    }
}

// The frame in the page's place, hidden until it is needed. A press on it moves the window, which has
// no title bar of the window system's.
void add_cover(View& view, GtkOverlay* overlay) {
    GtkWidget* cover = gtk_drawing_area_new();
    gtk_widget_set_no_show_all(cover, TRUE);
    gtk_widget_add_events(cover, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(cover, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer v) -> gboolean {
                         static_cast<View*>(v)->draw_frame(widget, cr);
                         return TRUE;
                     }),
                     &view);
    const auto on_press = +[](GtkWidget* widget, GdkEventButton* event, gpointer) -> gboolean {
        if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
        gtk_window_begin_move_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    };
    g_signal_connect(cover, "button-press-event", G_CALLBACK(on_press), nullptr);
    // The desktop's colour scheme may come, or change, while the frame shows.
    if (GtkSettings* settings = gtk_settings_get_default()) {
        for (const char* setting : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
            g_signal_connect_object(settings, setting, G_CALLBACK(gtk_widget_queue_draw), cover, G_CONNECT_SWAPPED);
        }
    }
    gtk_overlay_add_overlay(overlay, cover);
    view.cover = cover;
}

}  // namespace

Result<void, std::string> GtkShell::Impl::build_window(const WindowOptions& options) {
    if (views.contains(options.label)) return fail(fmt::format("a window labelled {} exists already", options.label));
    auto view = std::make_unique<View>();
    view->shell = this;
    view->options = options;
    view->process_started = process_started;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = linux_shell::page_script(options.label);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "nolvane", nullptr)) {
        g_object_unref(content);
        return fail(std::string("cannot register the page channel"));
    }
    g_signal_connect(content, "script-message-with-reply-received::nolvane", G_CALLBACK(on_page_message),
                     view.get());

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "javascript-can-access-clipboard", TRUE, "enable-back-forward-navigation-gestures", FALSE,
        "enable-write-console-messages-to-stdout", FALSE, nullptr);
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content, "settings", settings,
                                                 nullptr));
    g_object_unref(settings);
    g_object_unref(content);  // the view holds it
    view->webview = webview;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view->window = window;
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window), options.label.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), options.decorated);
    gtk_window_set_keep_above(GTK_WINDOW(window), options.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), options.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), options.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), options.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), options.focusable && options.focus_when_shown);
    if (options.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(webview, &clear);
    }
    const int width = static_cast<int>(std::lround(options.width));
    const int height = static_cast<int>(std::lround(options.height));
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (!options.resizable) {
        fix_size(GTK_WINDOW(window), width, height);
    } else if (options.min_width || options.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(std::lround(options.min_width.value_or(0)));
        hints.min_height = static_cast<int>(std::lround(options.min_height.value_or(0)));
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (!options.shadow) {
        // Compositors that draw shadows of their own (picom) leave such a window out.
        g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                             GdkWindow* gdk = gtk_widget_get_window(widget);
                             const gulong none = 0;
                             gdk_property_change(gdk, gdk_atom_intern_static_string("_COMPTON_SHADOW"),
                                                 gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                                                 reinterpret_cast<const guchar*>(&none), 1);
                         }),
                         nullptr);
    }

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(webview));
    // Before the page and the strips over it.
    g_signal_connect(overlay, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer v) -> gboolean {
                         static_cast<View*>(v)->draw_picture(cr);
                         return FALSE;
                     }),
                     view.get());
    if (options.frame) add_cover(*view, GTK_OVERLAY(overlay));
    if (!options.decorated && options.resizable) add_resize_edges(GTK_OVERLAY(overlay));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(overlay);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), view.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), view.get());
    g_signal_connect(webview, "button-press-event", G_CALLBACK(on_press), view.get());
    g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), view.get());
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), view.get());
    g_signal_connect(webview, "load-failed", G_CALLBACK(on_load_failed), view.get());
    g_signal_connect(webview, "web-process-terminated", G_CALLBACK(on_web_process_terminated), view.get());
    g_signal_connect(webview, "context-menu", G_CALLBACK(on_context_menu), view.get());

    // Realised now, so that its size and place can be read and set before it is first shown.
    gtk_widget_realize(window);
    const std::string uri = std::string(kOrigin) + options.page;
    if (options.load_when_shown) {
        view->unloaded_page = uri;
    } else {
        webkit_web_view_load_uri(webview, uri.c_str());
    }
    if (options.visible) view->show();
    views.emplace(options.label, std::move(view));
    return {};
}

// --- The shell ----------------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() = default;

Result<std::unique_ptr<GtkShell>, std::string> GtkShell::create(GtkShellConfig config) {
    g_set_prgname(config.program_name.c_str());
    g_set_application_name(config.display_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return fail(fmt::format("cannot open the display {}", display ? display : "(DISPLAY is not set)"));
    }
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    impl->appearance = linux_shell::Appearance::start();

    const std::string data = (impl->config.website_data_dir / "data").string();
    const std::string cache = (impl->config.website_data_dir / "cache").string();
    GObjectPtr<WebKitWebsiteDataManager> data_manager(
        webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                        cache.c_str(), nullptr));
    impl->context = webkit_web_context_new_with_website_data_manager(data_manager.get());
    webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(impl->context, std::string(kScheme).c_str(), serve_request,
                                           impl.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, std::string(kScheme).c_str());

    if (GdkPixbuf* icon = pixbuf_from_png(impl->config.window_icon_png)) {
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    for (const WindowOptions& options : impl->config.windows) {
        if (auto built = impl->build_window(options); !built) return fail(std::move(built).error());
    }
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::set_command_handler(CommandHandler handler, CommandLanes lanes) {
    impl_->commands = std::move(handler);
    impl_->lanes = std::move(lanes);
}

Result<int, std::string> GtkShell::run(std::function<Result<void, std::string>()> on_ready,
                                       ExitRequestHandler on_exit_request) {
    impl_->on_exit_request = std::move(on_exit_request);
    struct Start {
        std::function<Result<void, std::string>()> on_ready;
        GtkShell* shell;
    } start{std::move(on_ready), this};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Start*>(data);
            if (auto ready = s->on_ready(); !ready) s->shell->end_with_error(std::move(ready).error());
            return G_SOURCE_REMOVE;
        },
        &start, nullptr);
    // The end of the session (the desktop's SIGTERM at logout, a terminal's hang-up or Ctrl-C)
    // ends the loop as an exit request with code 0 does, so that the application finishes its
    // work as on "Quit" instead of dying where it stands.
    struct SessionEnd {
        Impl* shell;
        int signal;
        const char* name;
    };
    SessionEnd session_ends[] = {
        {impl_.get(), SIGTERM, "SIGTERM"}, {impl_.get(), SIGINT, "SIGINT"}, {impl_.get(), SIGHUP, "SIGHUP"}};
    struct SignalSources {
        std::vector<guint> ids;
        ~SignalSources() {
            for (const guint id : ids) g_source_remove(id);
        }
    } signal_sources;
    for (SessionEnd& end : session_ends) {
        signal_sources.ids.push_back(g_unix_signal_add(
            end.signal,
            [](gpointer data) -> gboolean {
                const auto* session_end = static_cast<const SessionEnd*>(data);
                core::log(core::Level::Info, kTarget, "ending on a signal", {{"signal", session_end->name}});
                session_end->shell->end_loop();
                return G_SOURCE_CONTINUE;
            },
            &end));
    }
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
    impl_->forget_ending();
    impl_->queue->close();
    if (impl_->failure) return fail(std::move(*impl_->failure));
    return impl_->exit_code.value_or(0);
}

void GtkShell::end_with_error(std::string error) {
    (void)impl_->queue->post([impl = impl_.get(), error = std::move(error)]() mutable {
        if (impl->failure) return;
        impl->failure = std::move(error);
        if (impl->loop_running) gtk_main_quit();
    });
}

Result<void, std::string> GtkShell::create_window(const WindowOptions& options) {
    return impl_->queue->call([&] { return impl_->build_window(options); })
        .value_or(fail(std::string("the event loop has ended")));
}

bool GtkShell::has_window(std::string_view label) {
    return impl_->queue->call([&] { return impl_->find(label) != nullptr; }).value_or(false);
}

namespace {

// Runs a change on a window on the main thread.
template <class F>
Result<void, std::string> on_window(GtkShell::Impl& impl, std::string_view label, F&& change) {
    return impl.queue
        ->call([&]() -> Result<void, std::string> {
            View* view = impl.find(label);
            if (!view) return no_window(label);
            change(*view);
            return {};
        })
        .value_or(fail(std::string("the event loop has ended")));
}

}  // namespace

Result<void, std::string> GtkShell::show_window(std::string_view label) {
    return on_window(*impl_, label, [](View& v) { v.show(); });
}

Result<void, std::string> GtkShell::hide_window(std::string_view label) {
    return on_window(*impl_, label, [](View& v) { v.hide(); });
}

Result<void, std::string> GtkShell::unminimize_window(std::string_view label) {
    return on_window(*impl_, label, [](View& v) { gtk_window_deiconify(GTK_WINDOW(v.window)); });
}

Result<void, std::string> GtkShell::focus_window(std::string_view label) {
    return on_window(*impl_, label, [](View& v) {
        if (v.options.focusable) v.present();
    });
}

Result<void, std::string> GtkShell::destroy_window(std::string_view label) {
    return impl_->queue
        ->call([&]() -> Result<void, std::string> {
            if (!impl_->find(label)) return no_window(label);
            impl_->destroy(label);
            return {};
        })
        .value_or(fail(std::string("the event loop has ended")));
}

Result<void, std::string> GtkShell::set_window_position(std::string_view label, PhysicalPosition position) {
    return on_window(*impl_, label, [&](View& v) {
        const int scale = std::max(1, gtk_widget_get_scale_factor(v.window));
        gtk_window_move(GTK_WINDOW(v.window), position.x / scale, position.y / scale);
        // The configure event that follows reports this move of the application's own.
        v.last_position = position;
    });
}

Result<void, std::string> GtkShell::set_window_size(std::string_view label, double width, double height) {
    return on_window(*impl_, label, [&](View& v) {
        const int w = static_cast<int>(std::lround(width));
        const int h = static_cast<int>(std::lround(height));
        if (!v.options.resizable) fix_size(GTK_WINDOW(v.window), w, h);
        gtk_window_resize(GTK_WINDOW(v.window), w, h);
    });
}

std::optional<PhysicalSize> GtkShell::window_outer_size(std::string_view label) {
    return impl_->queue
        ->call([&]() -> std::optional<PhysicalSize> {
            View* view = impl_->find(label);
            if (!view) return std::nullopt;
            const int scale = gtk_widget_get_scale_factor(view->window);
            int width = 0;
            int height = 0;
            GdkWindow* gdk = gtk_widget_get_window(view->window);
            if (gdk && gtk_widget_get_mapped(view->window)) {
                GdkRectangle frame;
                gdk_window_get_frame_extents(gdk, &frame);
                width = frame.width;
                height = frame.height;
            } else {
                gtk_window_get_size(GTK_WINDOW(view->window), &width, &height);
            }
            return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                                static_cast<std::uint32_t>(std::max(0, height * scale))};
        })
        .value_or(std::nullopt);
}

std::optional<PhysicalPosition> GtkShell::window_outer_position(std::string_view label) {
    return impl_->queue
        ->call([&]() -> std::optional<PhysicalPosition> {
            View* view = impl_->find(label);
            if (!view) return std::nullopt;
            const int scale = gtk_widget_get_scale_factor(view->window);
            int x = 0;
            int y = 0;
            GdkWindow* gdk = gtk_widget_get_window(view->window);
            if (gdk && gtk_widget_get_mapped(view->window)) {
                GdkRectangle frame;
                gdk_window_get_frame_extents(gdk, &frame);
                x = frame.x;
                y = frame.y;
            } else {
                gtk_window_get_position(GTK_WINDOW(view->window), &x, &y);
            }
            return PhysicalPosition{x * scale, y * scale};
        })
        .value_or(std::nullopt);
}

Result<void, std::string> GtkShell::set_window_event_handler(std::string_view label, WindowEventHandler handler) {
    return on_window(*impl_, label, [&](View& v) { v.handler = std::move(handler); });
}

std::optional<PhysicalPosition> GtkShell::pointer_position() {
    return impl_->queue
        ->call([&]() -> std::optional<PhysicalPosition> {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return std::nullopt;
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            const int scale = impl_->scale();
            return PhysicalPosition{x * scale, y * scale};
        })
        .value_or(std::nullopt);
}

namespace {

Monitor describe(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{model ? model : "", {area.x * scale, area.y * scale},
                   {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)},
                   static_cast<double>(scale)};
}

}  // namespace

std::vector<Monitor> GtkShell::monitors() {
    return impl_->queue
        ->call([] {
            std::vector<Monitor> all;
            GdkDisplay* display = gdk_display_get_default();
            const int count = display ? gdk_display_get_n_monitors(display) : 0;
            for (int i = 0; i < count; ++i) {
                if (GdkMonitor* m = gdk_display_get_monitor(display, i)) all.push_back(describe(m));
            }
            return all;
        })
        .value_or(std::vector<Monitor>{});
}

std::optional<Monitor> GtkShell::primary_monitor() {
    return impl_->queue
        ->call([]() -> std::optional<Monitor> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return std::nullopt;
            GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
            // X servers without a primary output (a bare X server) have their first one.
            if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
            if (!monitor) return std::nullopt;
            return describe(monitor);
        })
        .value_or(std::nullopt);
}

Result<void, std::string> GtkShell::emit(std::string_view event, std::string_view payload_json) {
    return impl_->queue->post([impl = impl_.get(), event = std::string(event), payload = std::string(payload_json)] {
        for (auto& [label, view] : impl->views) impl->deliver(*view, event, payload);
    });
}

Result<void, std::string> GtkShell::emit_to(std::string_view label, std::string_view event,
                                            std::string_view payload_json) {
    return impl_->queue->post([impl = impl_.get(), label = std::string(label), event = std::string(event),
                               payload = std::string(payload_json)] {
        if (View* view = impl->find(label)) impl->deliver(*view, event, payload);
    });
}

Result<void, std::string> GtkShell::run_on_main(std::function<void()> task) {
    return impl_->queue->post(std::move(task));
}

// --- Tray ---------------------------------------------------------------------------------

Result<void, std::string> GtkShell::create_tray(const TrayOptions& options,
                                                std::function<void(std::string_view)> on_menu,
                                                std::function<void(const TrayEvent&)> on_event) {
    return impl_->queue
        ->call([&]() -> Result<void, std::string> {
            Impl& impl = *impl_;
            if (impl.tray) return fail(std::string("the tray icon exists already"));
            auto tray = linux_shell::StatusNotifier::create(options, impl.config.runtime_dir / "icons",
                                                            std::move(on_menu), std::move(on_event));
            if (!tray) return fail(std::move(tray).error());
            impl.tray = std::move(*tray);
            return {};
        })
        .value_or(fail(std::string("the event loop has ended")));
}

void GtkShell::set_color_scheme(ColorScheme scheme) {
    (void)impl_->queue->post([impl = impl_.get(), scheme] {
        impl->color_scheme = scheme;
        for (auto& [label, view] : impl->views) {
            if (view->cover) gtk_widget_queue_draw(view->cover);
        }
    });
}

void GtkShell::request_exit(std::optional<int> code) {
    (void)impl_->queue->post([impl = impl_.get(), code] {
        if (!code) {
            if (!impl->on_exit_request || !impl->on_exit_request()) return;
        }
        // The first request that goes ahead decides the code; the pages are finishing already.
        if (impl->ending.started) return;
        impl->exit_code = code.value_or(0);
        if (impl->loop_running) impl->end_loop();
    });
}

}  // namespace nv::os
