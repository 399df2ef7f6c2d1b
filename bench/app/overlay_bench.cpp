// The status pill redraws 30 times a second while it is up, on the main thread that also runs
// every window of the application: one frame must take at most 1 ms, at one and at two pixels
// per point. The baseline is a plain copy of a finished frame onto the same surface (what
// showing a frame costs at least), measured in the same run.
//
// Hidden, the pill must cost nothing: no redraw timer, so the main loop sleeps (no wake-ups,
// CPU time ≈ 0). That part needs an X display (run `make bench`, which starts one) and is
// compared with a second while the pill is up and with a thread that only sleeps.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "nv/app/overlay_panel.hpp"
#include "nv/app/overlay_view.hpp"
#include "nv/os/sim/shell.hpp"

namespace {

using nv::app::PillKind;
namespace view = nv::app::overlay_view;

struct Pill {
    PillKind kind;
    const char* text;
};
constexpr Pill kPills[] = {
    {PillKind::Listening, "I'm all ears"},
    {PillKind::Working, "Writing it out"},
    {PillKind::Done, "There you go"},
    {PillKind::Copied, "Copied. Paste it anywhere"},
    {PillKind::Oops, "cannot open microphone: the devi\xE2\x80\xA6"},
};

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void BM_DrawPillFrame(benchmark::State& state) {
    const Pill pill = kPills[state.range(0)];
    const double scale = static_cast<double>(state.range(1));
    double width = 0;
    {
        Surface measure(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1), cairo_surface_destroy);
        Context cr(cairo_create(measure.get()), cairo_destroy);
        width = std::ceil(view::pill_width(pill.kind, view::phrase_width(cr.get(), pill.text)));
    }
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale),
                                               static_cast<int>(view::kPillHeight * scale)),
                    cairo_surface_destroy);
    cairo_surface_set_device_scale(surface.get(), scale, scale);

    // As the window does before each frame.
    auto clear = [&](cairo_t* cr) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    };
    Surface finished(cairo_surface_create_similar_image(surface.get(), CAIRO_FORMAT_ARGB32,
                                                        cairo_image_surface_get_width(surface.get()),
                                                        cairo_image_surface_get_height(surface.get())),
                     cairo_surface_destroy);
    cairo_surface_set_device_scale(finished.get(), scale, scale);
    {
        Context cr(cairo_create(finished.get()), cairo_destroy);
        view::draw_pill(cr.get(), pill.kind, pill.text, 0.6f, {1, 1}, width);
    }
    std::vector<double> copies;
    for (int i = 0; i < 201; ++i) {
        copies.push_back(nv::bench::seconds([&] {
            Context cr(cairo_create(surface.get()), cairo_destroy);
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr.get(), finished.get(), 0, 0);
            cairo_paint(cr.get());
            cairo_surface_flush(surface.get());
        }));
    }

    std::vector<double> frames;
    double t = 0;
    for (auto _ : state) {
        t += 1.0 / 30;
        const double seconds = nv::bench::seconds([&] {
            Context cr(cairo_create(surface.get()), cairo_destroy);
            clear(cr.get());
            view::draw_pill(cr.get(), pill.kind, pill.text, 0.6f, {t, t}, width);
            cairo_surface_flush(surface.get());
        });
        state.SetIterationTime(seconds);
        frames.push_back(seconds);
    }
    const double frame = nv::bench::median(frames);
    const double baseline = nv::bench::median(copies);
    state.counters["median_us"] = frame * 1e6;
    state.counters["goal_us"] = 1'000.0;
    state.counters["copy_us"] = baseline * 1e6;
    state.counters["x_copy"] = frame / baseline;
    state.SetLabel(std::string(pill.text) + (scale > 1 ? " @2x" : " @1x"));
}
BENCHMARK(BM_DrawPillFrame)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// CPU time of the calling thread, the main loop's.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Second {
    double wakeups = 0;
    double cpu_ms = 0;
};

// Runs the main loop for one second: how often it woke up and the CPU time it took.
Second one_second_of_main_loop() {
    bool over = false;
    g_timeout_add(1000, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &over);
    const double cpu = cpu_seconds();
    Second s;
    while (!over) {
        g_main_context_iteration(nullptr, TRUE);
        s.wakeups += 1;
    }
    s.cpu_ms = (cpu_seconds() - cpu) * 1e3;
    s.wakeups -= 1;  // the end of the second itself
    return s;
}

void BM_HiddenPillIdles(benchmark::State& state) {
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("needs an X display: run `make bench`, or this binary under scripts/with-services");
        return;
    }
    nv::os::sim::SimShell shell;
    nv::os::WindowOptions overlay;
    overlay.label = "overlay";
    overlay.width = 280;
    overlay.height = 64;
    overlay.visible = false;
    (void)shell.create_window(overlay);
    nv::app::GtkPillPanel panel(shell);
    // The floor: a thread that sleeps a whole second without any main loop.
    const double cpu = cpu_seconds();
    poll(nullptr, 0, 1000);
    const double asleep_ms = (cpu_seconds() - cpu) * 1e3;
    Second shown;
    Second hidden;
    for (auto _ : state) {
        panel.show_panel(PillKind::Listening, "Listening");
        shown = one_second_of_main_loop();
        panel.hide_panel();
        // The window system's answers to the hide come in first.
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        hidden = one_second_of_main_loop();
    }
    state.counters["shown_wakeups_per_s"] = shown.wakeups;
    state.counters["shown_cpu_ms_per_s"] = shown.cpu_ms;
    state.counters["hidden_wakeups_per_s"] = hidden.wakeups;
    state.counters["hidden_cpu_ms_per_s"] = hidden.cpu_ms;
    state.counters["asleep_cpu_ms_per_s"] = asleep_ms;
    state.counters["goal_hidden_wakeups"] = 0;
}
BENCHMARK(BM_HiddenPillIdles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
