// The status pill on a real X display: the controller drives the GTK popup, in this process, on
// the test's thread (the GTK main thread here), over a window that stands for the desktop.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_testing.hpp"
#include "nv/app/app.hpp"
#include "nv/app/app_context.hpp"
#include "nv/app/bridge.hpp"
#include "nv/app/overlay.hpp"
#include "nv/app/overlay_view.hpp"
#include "nv/os/shell_gtk.hpp"
#include "nv/os/sim/shell.hpp"
#include "nv/testing/testing.hpp"
#include "stepped_timer.hpp"
#include "test_state.hpp"

// Last: Xlib's macros would upset the headers above.
#include <gdk/gdkx.h>

extern char** environ;

namespace nv::app {
namespace {

using namespace std::chrono_literals;
using core::DictationState;
using core::InsertOutcome;
namespace event = core::event;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

struct Rgb {
    int r, g, b;
};

bool dark(Rgb c) { return c.r < 70 && c.g < 70 && c.b < 70; }
bool light(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Runs the GTK main loop until the condition holds, at most `timeout`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Wakes the loop now and then, so that the condition is looked at even when nothing happens;
    // of low priority, so that it never keeps GTK from drawing.
    const guint tick = g_timeout_add_full(
        G_PRIORITY_LOW, 5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    g_source_remove(tick);
    return met;
}

// The whole X screen as `import` sees it, kept as a PNG in the build folder.
class Screenshot {
public:
    // On GTK's thread: after GTK has done what it has to do and the X server has what it asked for.
    static std::optional<Screenshot> take(const std::filesystem::path& file) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        gdk_display_sync(gdk_display_get_default());
        return capture(file);
    }

    // On any thread.
    static std::optional<Screenshot> capture(const std::filesystem::path& file) {
        std::filesystem::create_directories(file.parent_path());
        if (nv::testing::run_program({"import", "-window", "root", file.string()}) != 0) return std::nullopt;
        cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return std::nullopt;
        }
        return Screenshot(s);
    }

    Rgb at(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        const int stride = cairo_image_surface_get_stride(surface_.get());
        std::uint32_t v = 0;
        std::memcpy(&v, data + y * stride + x * 4, 4);
        return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
    }
    int width() const { return cairo_image_surface_get_width(surface_.get()); }
    int height() const { return cairo_image_surface_get_height(surface_.get()); }

private:
    explicit Screenshot(cairo_surface_t* s) : surface_(s, cairo_surface_destroy) {}
    std::shared_ptr<cairo_surface_t> surface_;
};

// A program started for the test and stopped by its pid.
class Child {
public:
    static std::unique_ptr<Child> start(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return nullptr;
        return std::unique_ptr<Child>(new Child(pid));
    }
    ~Child() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

// A plain window over the whole screen that stands for the desktop under the pill: it holds the
// keyboard focus and counts the clicks it receives.
class Desktop {
public:
    static constexpr Rgb kColour{60, 140, 230};

    explicit Desktop(int scale) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_move(GTK_WINDOW(window_), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(window_), kScreenWidth / scale, kScreenHeight / scale);
        gtk_widget_set_app_paintable(window_, TRUE);
        gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                             cairo_set_source_rgb(cr, kColour.r / 255.0, kColour.g / 255.0, kColour.b / 255.0);
                             cairo_paint(cr);
                             return TRUE;
                         }),
                         nullptr);
        g_signal_connect(window_, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                             static_cast<Desktop*>(self)->clicks_.push_back({int(e->x_root), int(e->y_root)});
                             return TRUE;
                         }),
                         this);
        gtk_widget_show(window_);
    }
    ~Desktop() { gtk_widget_destroy(window_); }

    // Shown, painted and holding the focus.
    bool ready() {
        if (!pump_until([&] { return gtk_widget_get_mapped(window_); })) return false;
        gdk_window_focus(gtk_widget_get_window(window_), GDK_CURRENT_TIME);
        return pump_until([&] { return focused_window() == xid(); });
    }

    Window xid() const { return GDK_WINDOW_XID(gtk_widget_get_window(window_)); }
    const std::vector<std::pair<int, int>>& clicks() const { return clicks_; }

    static Window focused_window() {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus;
    }

private:
    GtkWidget* window_ = nullptr;
    std::vector<std::pair<int, int>> clicks_;
};

// The pill's own window, found among this process's toplevels.
GtkWidget* pill_window() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Nolvane status") == 0) {
            found = GTK_WIDGET(l->data);
        }
    }
    g_list_free(all);
    return found;
}

struct Shown {
    const char* name;
    core::CoreEvent event;
    PillKind kind;
    const char* phrase;
};

// The phrase's width, as the panel measures it.
double text_width(const char* phrase) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    const double w = overlay_view::phrase_width(cr, phrase);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return w;
}

// Where a pill should be, in the screen's pixels. The controller puts the hidden web window,
// 280 × 64 points, 72 points above the bottom of the screen, centred; the pill is centred on
// it, 84 points high, its body 18 points in from every side.
struct Place {
    int x = 0, y = 0, width = 0;  // the pill's window, in points
    int left = 0, right = 0, top = 0, bottom = 0, middle = 0;  // its body, in pixels
    int scale = 1;

    Place(PillKind kind, const char* phrase, int s) : scale(s) {
        const double frame_x = (kScreenWidth - 280 * s) / 2 / double(s);
        const double frame_y = (kScreenHeight - 72 * s - 64 * s) / double(s);
        width = static_cast<int>(std::ceil(overlay_view::pill_width(kind, text_width(phrase))));
        x = static_cast<int>(std::lround(frame_x + (280 - width) / 2.0));
        y = static_cast<int>(std::lround(frame_y + (64 - 84) / 2.0));
        left = (x + 18) * s;
        right = (x + width - 18) * s - 1;
        top = (y + 18) * s;
        bottom = (y + 66) * s - 1;
        middle = (y + 42) * s;
    }
    // A point of the pill's window to screen pixels.
    int px(double point_x) const { return static_cast<int>(std::lround((x + point_x) * scale)); }
    int py(double point_y) const { return static_cast<int>(std::lround((y + point_y) * scale)); }
};

// Whether the screen shows the pill's body at its place, to a pixel; what it found if not.
bool body_at(const Screenshot& shot, const Place& at, std::string* found = nullptr) {
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = 0; x < shot.width(); ++x) {
        if (dark(shot.at(x, at.middle))) {
            if (left < 0) left = x;
            right = x;
        }
    }
    const int column = at.left + 24 * at.scale;
    for (int y = 0; y < shot.height(); ++y) {
        if (dark(shot.at(column, y))) {
            if (top < 0) top = y;
            bottom = y;
        }
    }
    if (found) {
        *found = "body found at x " + std::to_string(left) + ".." + std::to_string(right) + ", y " +
                 std::to_string(top) + ".." + std::to_string(bottom) + "; expected x " + std::to_string(at.left) +
                 ".." + std::to_string(at.right) + ", y " + std::to_string(at.top) + ".." + std::to_string(at.bottom);
    }
    return std::abs(left - at.left) <= 1 && std::abs(right - at.right) <= 1 && std::abs(top - at.top) <= 1 &&
           std::abs(bottom - at.bottom) <= 1;
}

// Where the screen is shaded in the corners of the pill's window or just around it, which
// only a compositor's shadow of its own would shade (the pill's shadow stays well inside the
// window); empty when nowhere.
std::string shaded_around(const Screenshot& shot, const Place& at) {
    const int s = at.scale;
    const int left = at.x * s;
    const int right = (at.x + at.width) * s - 1;
    const int top = at.y * s;
    const int bottom = (at.y + 84) * s - 1;
    const int centre = (left + right) / 2;
    const std::pair<int, int> around[] = {
        {left + 1, top + 1},    {right - 1, top + 1},    {left + 1, bottom - 1}, {right - 1, bottom - 1},
        {left - 3, at.middle},  {right + 3, at.middle},  {centre, top - 3},      {centre, bottom + 3},
    };
    std::string shaded;
    for (const auto& [x, y] : around) {
        const Rgb colour = shot.at(x, y);
        if (near(colour, Desktop::kColour, 6)) continue;
        shaded += "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(colour.r) + " " +
                  std::to_string(colour.g) + " " + std::to_string(colour.b) + "; ";
    }
    return shaded;
}

// A property of a window as Xlib reads it: its type's name and its 32-bit items.
struct Property {
    std::string type;
    std::vector<long> items;
};

Property read_property(Window window, const char* name) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    Property property;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 16, False, AnyPropertyType, &type,
                           &format, &count, &left, &data) == Success &&
        type != None) {
        char* type_name = XGetAtomName(display, type);
        property.type = type_name;
        XFree(type_name);
        if (format == 32) property.items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    }
    if (data) XFree(data);
    return property;
}

std::string atom_name(long atom) {
    char* name = XGetAtomName(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), static_cast<Atom>(atom));
    std::string text = name ? name : "";
    if (name) XFree(name);
    return text;
}

class PillOnScreen : public ::testing::Test {
protected:
    // Pixels per point; GTK takes it from GDK_SCALE when it starts.
    virtual int scale() const { return 1; }

    void SetUp() override {
        NV_REQUIRE_SERVICE("x11");
        setenv("GDK_SCALE", std::to_string(scale()).c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open the display";
        GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
        if (gdk_monitor_get_scale_factor(monitor) != scale()) {
            GTEST_SKIP() << "GTK started at another scale in this process: run each test alone (ctest does)";
        }
        if (nv::testing::run_program({"import", "-version"}) != 0) {
            GTEST_SKIP() << "needs ImageMagick's import for screenshots: run scripts/setup";
        }
        os::WindowOptions overlay;
        overlay.label = "overlay";
        overlay.width = 280;
        overlay.height = 64;
        overlay.visible = false;
        ASSERT_TRUE(shell.create_window(overlay));
        shell.set_monitors({{"screen", {0, 0}, {kScreenWidth, kScreenHeight}, double(scale())}});
        shell.set_pointer(os::PhysicalPosition{kScreenWidth / 2, kScreenHeight / 2});
        app.manage(testing::make_state());
        panel = std::make_shared<GtkPillPanel>(shell);
        auto stepped = std::make_unique<testing::SteppedTimer>();
        timer = stepped.get();
        controller = std::make_unique<overlay::Overlay>(app, panel, std::move(stepped));
        desktop = std::make_unique<Desktop>(scale());
        ASSERT_TRUE(desktop->ready()) << "the desktop window never got the focus";
    }

    void TearDown() override {
        controller.reset();
        panel.reset();
        desktop.reset();
        pump_until([] { return !g_main_context_pending(nullptr); }, 1s);
    }

    // Shows each kind, looks at the screen, clicks the pill and checks where the focus is.
    void show_every_kind(const std::string& suffix, bool composited) {
        const Shown kinds[] = {
            {"listening", event::State{DictationState::Recording}, PillKind::Listening, "Listening"},
            {"working", event::State{DictationState::Transcribing}, PillKind::Working, "Writing it out"},
            {"done", event::Done{4, InsertOutcome::pasted(), 400}, PillKind::Done, "Done"},
            {"copied", event::Done{4, InsertOutcome::clipboard_only(), 400}, PillKind::Copied,
             "Copied. Paste it anywhere"},
            {"oops", event::NoSpeech{}, PillKind::Oops, "Didn't catch that"},
        };
        const int s = scale();
        const Window focus = Desktop::focused_window();
        ASSERT_EQ(focus, desktop->xid());
        for (const Shown& k : kinds) {
            SCOPED_TRACE(k.name);
            controller->on_event(k.event);
            const Place at(k.kind, k.phrase, s);
            const auto file = std::filesystem::path(NV_SCREENSHOT_DIR) / ("pill-" + std::string(k.name) + suffix + ".png");

            std::optional<Screenshot> shot;
            std::string found;
            const bool seen = pump_until(
                [&] {
                    shot = Screenshot::take(file);
                    return shot && body_at(*shot, at, &found);
                },
                10s);
            EXPECT_TRUE(seen) << found << " (see " << file << ")";
            if (!shot) continue;

            // The picture keeps moving while the pill is up: a level raises the bars, the tick
            // draws itself.
            std::function<bool(const Screenshot&)> moved;
            if (k.kind == PillKind::Listening) {
                controller->on_event(event::Level{0.8f});
                // The middle bar grows to 0.8 × 18 + 5 points about the body's middle line.
                moved = [&](const Screenshot& shown) {
                    return light(shown.at(at.px(83), at.py(42 - 8))) && light(shown.at(at.px(83), at.py(42 + 8)));
                };
            } else if (k.kind == PillKind::Done) {
                const double tick_end = 70 + text_width(k.phrase) + 8 + 13;
                moved = [&, tick_end](const Screenshot& shown) {
                    for (int y = at.py(36); y <= at.py(42); ++y) {
                        for (int x = at.px(tick_end - 3); x <= at.px(tick_end + 1); ++x) {
                            if (light(shown.at(x, y))) return true;
                        }
                    }
                    return false;
                };
            }
            if (moved) {
                EXPECT_TRUE(pump_until([&] {
                    shot = Screenshot::take(file);
                    return shot && moved(*shot);
                })) << "the pill did not redraw (see " << file << ")";
                if (!shot) continue;
            }

            // Round corners: beside the body's top left corner lies the desktop.
            EXPECT_FALSE(dark(shot->at(at.left + 2 * s, at.top + 2 * s)));
            // Under the body the desktop shows: through the shadow with a compositor, untouched
            // without one (the window is cut to the body's shape).
            const Rgb under = shot->at((at.left + at.right) / 2, at.bottom + 4 * s);
            if (composited) {
                EXPECT_LT(under.b, Desktop::kColour.b - 15) << "no shadow under the pill";
                EXPECT_FALSE(dark(under));
            } else {
                EXPECT_TRUE(near(under, Desktop::kColour, 2));
            }
            EXPECT_TRUE(near(shot->at(at.left - 30 * s, at.top - 30 * s), Desktop::kColour, 2));
            EXPECT_EQ(shaded_around(*shot, at), "") << "(see " << file << ")";

            // A click on the pill reaches the window below; the focus stays where it was.
            const std::size_t clicks = desktop->clicks().size();
            const int click_x = (at.left + at.right) / 2;
            EXPECT_EQ(nv::testing::run_program(
                          {"xdotool", "mousemove", std::to_string(click_x), std::to_string(at.middle), "click", "1"}),
                      0);
            EXPECT_TRUE(pump_until([&] { return desktop->clicks().size() > clicks; }))
                << "the click did not pass through";
            if (desktop->clicks().size() > clicks) {
                EXPECT_EQ(desktop->clicks().back(), (std::pair<int, int>{click_x / s, at.middle / s}));
            }
            EXPECT_EQ(Desktop::focused_window(), focus);
        }

        // Never managed, so never focused, placed or listed by a window manager.
        GtkWidget* pill = pill_window();
        ASSERT_NE(pill, nullptr);
        XWindowAttributes attributes{};
        XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
                             GDK_WINDOW_XID(gtk_widget_get_window(pill)), &attributes);
        EXPECT_TRUE(attributes.override_redirect);
        EXPECT_EQ(attributes.height, 84 * s);
        // Marked as a window that compositors draw no shadow for.
        const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(pill));
        const Property type = read_property(xid, "_NET_WM_WINDOW_TYPE");
        EXPECT_EQ(type.type, "ATOM");
        ASSERT_EQ(type.items.size(), 1u);
        EXPECT_EQ(atom_name(type.items[0]), "_NET_WM_WINDOW_TYPE_DOCK");
        const Property shadow = read_property(xid, "_COMPTON_SHADOW");
        EXPECT_EQ(shadow.type, "CARDINAL");
        EXPECT_EQ(shadow.items, std::vector<long>{0});

        // Idle: gone 900 ms later.
        controller->on_event(event::State{DictationState::Idle});
        timer->advance(899ms);
        EXPECT_TRUE(gtk_widget_get_visible(pill));
        timer->advance(1ms);
        EXPECT_FALSE(gtk_widget_get_visible(pill));
        EXPECT_TRUE(pump_until([&] {
            XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
                                 GDK_WINDOW_XID(gtk_widget_get_window(pill)), &attributes);
            return attributes.map_state == IsUnmapped;
        }));
    }

    os::sim::SimShell shell;
    App app{shell, {}};
    std::shared_ptr<GtkPillPanel> panel;
    testing::SteppedTimer* timer = nullptr;
    std::unique_ptr<overlay::Overlay> controller;
    std::unique_ptr<Desktop> desktop;
};

TEST_F(PillOnScreen, WithoutACompositorEachKindShowsCutToItsBodyAndLetsClicksThrough) {
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    show_every_kind("", false);
}

// Compositors that draw shadows of their own: a pill whose window is made while one runs, and
// one whose window it first meets hidden, as a compositor started while the application runs
// does.
class PillUnderACompositor : public PillOnScreen,
                             public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(PillUnderACompositor, EachKindFloatsWithItsOwnShadowOnlyAndLetsClicksThrough) {
    const auto& command = GetParam();
    if (nv::testing::run_program({"sh", "-c", "command -v " + command[0] + " >/dev/null"}) != 0) {
        GTEST_SKIP() << command[0] << " is not installed: run scripts/setup";
    }
    panel->show_panel(PillKind::Done, "Done");
    panel->hide_panel();
    GtkWidget* pill = pill_window();
    ASSERT_NE(pill, nullptr);
    ASSERT_TRUE(pump_until([&] {
        XWindowAttributes attributes{};
        XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
                             GDK_WINDOW_XID(gtk_widget_get_window(pill)), &attributes);
        return attributes.map_state == IsUnmapped;
    }));

    auto compositor = Child::start(command);
    ASSERT_TRUE(compositor);
    ASSERT_TRUE(pump_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }))
        << "the compositor did not start";
    // It announces itself before it has looked at the windows there are: it is at work once a
    // plain window casts its shadow.
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(probe), 100, 100);
    gtk_window_set_default_size(GTK_WINDOW(probe), 40, 40);
    gtk_widget_show(probe);
    const auto file = std::filesystem::path(NV_SCREENSHOT_DIR) / ("probe-" + command[0] + ".png");
    const bool working = pump_until(
        [&] {
            const auto shot = Screenshot::take(file);
            return shot && shot->at(97, 120).b < Desktop::kColour.b - 30;
        },
        10s);
    gtk_widget_destroy(probe);
    ASSERT_TRUE(working) << "no shadow beside a plain window (see " << file << ")";

    // A pill whose window is made while the compositor runs, as in an application started after it.
    {
        overlay::Overlay fresh(app, std::make_shared<GtkPillPanel>(shell), std::make_unique<testing::SteppedTimer>());
        fresh.on_event(event::State{DictationState::Recording});
        const Place at(PillKind::Listening, "Listening", scale());
        const auto shot_file = std::filesystem::path(NV_SCREENSHOT_DIR) / ("pill-new-" + command[0] + ".png");
        std::string found;
        std::string shaded;
        EXPECT_TRUE(pump_until(
            [&] {
                const auto shot = Screenshot::take(shot_file);
                if (!shot || !body_at(*shot, at, &found)) return false;
                shaded = shaded_around(*shot, at);
                return shaded.empty();
            },
            10s))
            << found << "; shaded: " << shaded << " (see " << shot_file << ")";
    }
    show_every_kind("-" + command[0], true);
    controller.reset();
    panel.reset();
}

INSTANTIATE_TEST_SUITE_P(Shadows, PillUnderACompositor,
                         ::testing::Values(std::vector<std::string>{"xcompmgr", "-c"},
                                           std::vector<std::string>{"picom", "--config", "/dev/null", "--shadow",
                                                                    "--backend", "xrender"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& compositor) {
                             return compositor.param[0];
                         });

TEST_F(PillOnScreen, WithoutAFrameToCentreOnThePillTakesTheMiddleOfTheScreen) {
    ASSERT_TRUE(shell.set_window_size("overlay", 0, 0));
    panel->show_panel(PillKind::Done, "Done");
    GtkWidget* pill = pill_window();
    ASSERT_NE(pill, nullptr);
    const int width = static_cast<int>(std::ceil(overlay_view::pill_width(PillKind::Done, text_width("Done"))));
    XWindowAttributes attributes{};
    EXPECT_TRUE(pump_until([&] {
        XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
                             GDK_WINDOW_XID(gtk_widget_get_window(pill)), &attributes);
        return attributes.map_state == IsViewable && attributes.x == (kScreenWidth - width) / 2 &&
               attributes.y == (kScreenHeight - 84) / 2;
    })) << "at " << attributes.x << ", " << attributes.y;
}

TEST_F(PillOnScreen, DroppedOnAnotherThreadItsWindowGoesOnTheMainThread) {
    controller.reset();
    panel->show_panel(PillKind::Listening, "Listening");
    ASSERT_NE(pill_window(), nullptr);
    std::thread([last = std::move(panel)]() mutable { last.reset(); }).join();
    EXPECT_NE(pill_window(), nullptr);
    EXPECT_TRUE(pump_until([] { return pill_window() == nullptr; }));
}

// Runs alone: GTK takes its scale once per process.
class PillOnScreenAtTwoPixelsAPoint : public PillOnScreen {
protected:
    int scale() const override { return 2; }
};

TEST_F(PillOnScreenAtTwoPixelsAPoint, EachKindSitsAtItsPlaceInPixels) {
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    show_every_kind("-2x", false);
}

// The shell with the application's own windows and pages, its data in `home`.
core::Result<std::unique_ptr<os::GtkShell>, std::string> application_shell(const nv::testing::TempDir& home) {
    const app_context::Context context = app_context::build();
    os::GtkShellConfig config;
    config.program_name = "nolvane-test";
    config.display_name = "Nolvane";
    config.windows = context.windows;
    config.content_security_policy = context.content_security_policy;
    config.permissions = context.permissions;
    config.assets = [](std::string_view path) -> std::optional<os::Asset> { return app_context::resolve_asset(path); };
    config.website_data_dir = home / "webview";
    config.runtime_dir = home / "runtime";
    return os::GtkShell::create(std::move(config));
}

// In the application: the shell's own windows and main loop, the controller called from a
// thread of its own as the event bridge calls it, and its timer thread.
TEST(PillInTheApplication, ABridgeThreadShowsThePillAndItHidesByItself) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    setenv("GDK_SCALE", "1", 1);
    if (nv::testing::run_program({"import", "-version"}) != 0) {
        GTEST_SKIP() << "needs ImageMagick's import for screenshots: run scripts/setup";
    }
    const nv::testing::TempDir home;
    auto shell = application_shell(home);
    ASSERT_TRUE(shell) << shell.error();
    App app(**shell, {});
    app.manage(testing::make_state());

    std::unique_ptr<Desktop> desktop;
    std::shared_ptr<GtkPillPanel> panel;
    std::unique_ptr<overlay::Overlay> pill;
    std::thread bridge;
    struct Seen {
        bool ok = false;
        std::string found;
    } listening, done, hidden;
    const auto folder = std::filesystem::path(NV_SCREENSHOT_DIR);
    const auto ended = (*shell)->run(
        [&]() -> core::Result<void, std::string> {
            desktop = std::make_unique<Desktop>(1);
            panel = std::make_shared<GtkPillPanel>(app.shell());
            pill = std::make_unique<overlay::Overlay>(app, panel);
            bridge = std::thread([&] {
                auto wait_for = [&](const std::string& name, const std::function<bool(const Screenshot&)>& seen) {
                    const auto deadline = std::chrono::steady_clock::now() + 10s;
                    while (std::chrono::steady_clock::now() < deadline) {
                        const auto shot = Screenshot::capture(folder / ("app-" + name + ".png"));
                        if (shot && seen(*shot)) return true;
                    }
                    return false;
                };
                const Place first(PillKind::Listening, "Listening", 1);
                wait_for("desktop", [&](const Screenshot& s) { return near(s.at(10, 10), Desktop::kColour, 2); });
                pill->on_event(event::State{DictationState::Recording});
                listening.ok = wait_for("listening", [&](const Screenshot& s) { return body_at(s, first, &listening.found); });
                pill->on_event(event::Level{0.9f});
                pill->on_event(event::State{DictationState::Transcribing});
                pill->on_event(event::Done{4, InsertOutcome::pasted(), 400});
                const Place result(PillKind::Done, "Done", 1);
                done.ok = wait_for("done", [&](const Screenshot& s) { return body_at(s, result, &done.found); });
                pill->on_event(event::State{DictationState::Idle});
                hidden.ok = wait_for("idle", [&](const Screenshot& s) {
                    return near(s.at(result.left + 24, result.middle), Desktop::kColour, 2);
                });
                app.shell().request_exit(0);
            });
            return {};
        },
        [] { return true; });
    if (bridge.joinable()) bridge.join();
    pill.reset();
    panel.reset();
    desktop.reset();
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_TRUE(listening.ok) << listening.found;
    EXPECT_TRUE(done.ok) << done.found;
    EXPECT_TRUE(hidden.ok) << "the pill did not hide by itself";
}

// The event bridge hands the pill its updates without waiting for the main thread: while the
// main loop is busy (a page's long script, a modal dialog, a slow X server) a recording's events
// keep flowing, so that the worker's channel never fills and drops one.
TEST(PillInTheApplication, AMainLoopBusyDuringARecordingHoldsUpNoEvent) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    const nv::testing::TempDir home;
    auto shell = application_shell(home);
    ASSERT_TRUE(shell) << shell.error();
    App app(**shell, {});
    app.manage(testing::make_state());

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    bool handled_while_busy = false;
    std::thread bridge;
    const auto ended = (*shell)->run(
        [&]() -> core::Result<void, std::string> {
            auto pill = std::make_shared<overlay::Overlay>(app, std::make_shared<GtkPillPanel>(app.shell()));
            bridge = std::thread([&, pill] {
                (void)app.shell().run_on_main([&] {
                    busy = true;
                    released.wait_for(10s);
                    busy = false;
                });
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (!busy && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                bridge::EventBridge events(app, pill);
                events.handle(event::State{DictationState::Recording});
                for (int i = 0; i < 400; ++i) events.handle(event::Level{static_cast<float>(i % 20) / 20.0f});
                events.handle(event::State{DictationState::Transcribing});
                events.handle(event::Done{4, InsertOutcome::pasted(), 400});
                events.handle(event::State{DictationState::Idle});
                handled_while_busy = busy;
                release.set_value();
                app.shell().request_exit(0);
            });
            return {};
        },
        [] { return true; });
    if (bridge.joinable()) bridge.join();
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_TRUE(handled_while_busy) << "the events waited for the busy main loop";
}

}  // namespace
}  // namespace nv::app
