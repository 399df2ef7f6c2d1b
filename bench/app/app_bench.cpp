// The application as a whole on a virtual display: from start to its window, a command's round
// trip from a page, and what it costs while it waits in the tray.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_process.hpp"
#include "bench_support.hpp"
#include "nv/os/shell_gtk.hpp"
#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"
#include "probe_page.hpp"

namespace {

using namespace std::chrono_literals;
using nv::app::testing::AppHome;
using nv::app::testing::AppProcess;

bool desktop() { return std::getenv("DISPLAY") != nullptr; }

// How a program's window "main" comes up, in seconds from the program's start: until the window
// is on the screen, until it shows its page, and how long it stood blank (one colour all over:
// black, or whatever lay under it, or a background with nothing on it) in between.
struct Start {
    double window = -1;
    double page = -1;
    double blank = 0;
};

// Whether the window shows a page: something drawn on its background beyond the middle, where
// the frame it may show first has its logo and nothing else.
bool shows_a_page(const nv::app::testing::Capture& shot) {
    const std::uint32_t background = shot.at(2, 2);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const bool middle = std::abs(y - shot.height / 2) < 40 && std::abs(x - shot.width / 2) < 120;
            if (!middle && shot.at(x, y) != background) return true;
        }
    }
    return false;
}

Start start_of(const std::filesystem::path& program) {
    namespace t = nv::app::testing;
    AppHome home;
    const auto begin = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    AppProcess process(program, {}, home.environment());
    std::optional<t::WindowId> window;
    Start start;
    double blank_since = -1;
    // Looked at as often as the captures allow.
    t::eventually(
        [&] {
            if (!window) window = t::find_window(process.pid(), "main");
            const auto at = window ? t::screen_position(*window) : std::nullopt;
            const auto shot = at ? t::capture(*window) : std::nullopt;
            if (!shot) return false;
            const double now = since();
            if (start.window < 0) start.window = now;
            const bool blank = shot->distinct_colours() == 1;
            if (blank && blank_since < 0) blank_since = now;
            if (!blank && blank_since >= 0) {
                start.blank += now - blank_since;
                blank_since = -1;
            }
            if (shot->distinct_colours() <= 8 || !shows_a_page(*shot)) return false;
            start.page = now;
            return true;
        },
        30s);
    return start;
}

// Processes that keep every core busy (two for each), as other work on a busy computer does;
// ended, by their ids, when it goes.
class BusyLoops {
public:
    BusyLoops() {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < 2 * cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> pids_;
};

// From the start to the window's first frame on the screen (app_window_s: its own frame or its
// page), to its page drawn (app_page_s), and how long it stood blank between; on a quiet
// computer, or with two busy loops for each core beside it. Each beside the bare web view's
// (window_ratio, ratio).
void start_to_main_window(benchmark::State& state, bool busy) {
    if (!desktop()) return state.SkipWithError("needs an X display (make bench runs it under scripts/with-services)");
    std::optional<BusyLoops> loops;
    if (busy) loops.emplace();
    std::vector<double> app_window, app_page, app_blank, bare_window, bare_page;
    for (auto _ : state) {
        // Alternated, so that a busy moment of the machine falls on both sides.
        for (int round = 0; round < 5; ++round) {
            const Start bare_start = start_of(BARE_WEBVIEW);
            bare_window.push_back(bare_start.window);
            bare_page.push_back(bare_start.page);
            const Start app = start_of(nv::app::testing::application());
            app_window.push_back(app.window);
            app_page.push_back(app.page);
            app_blank.push_back(app.blank);
        }
    }
    const double window = nv::bench::median(app_window);
    const double page = nv::bench::median(app_page);
    const double bare_first = nv::bench::median(bare_window);
    const double bare = nv::bench::median(bare_page);
    state.counters["app_window_s"] = window;
    state.counters["app_page_s"] = page;
    state.counters["app_blank_s"] = nv::bench::median(app_blank);
    // Any GTK and WebKit program's window comes no sooner than the bare one's.
    state.counters["bare_webview_window_s"] = bare_first;
    state.counters["bare_webview_page_s"] = bare;
    state.counters["window_ratio"] = bare_first > 0 ? window / bare_first : 0;
    state.counters["ratio"] = bare > 0 ? page / bare : 0;
}

void BM_StartToMainWindow(benchmark::State& state) { start_to_main_window(state, false); }
BENCHMARK(BM_StartToMainWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StartToMainWindowBusy(benchmark::State& state) { start_to_main_window(state, true); }
BENCHMARK(BM_StartToMainWindowBusy)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr std::string_view kPingScript = R"js(
const shell = window.__nolvane;
const times = [];
for (let i = 0; i < 300; ++i) {
  const start = performance.now();
  await shell.invoke("ping", { i });
  times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
await shell.invoke("done", { median_ms: times[150], p95_ms: times[285] });
)js";

void BM_CommandRoundTrip(benchmark::State& state) {
    if (!desktop()) return state.SkipWithError("needs an X display (make bench runs it under scripts/with-services)");
    nv::testing::TempDir data;
    nv::os::GtkShellConfig config = nv::app::testing::probe_config(data.path(), kPingScript);
    config.program_name = "nolvane-bench";
    config.display_name = "Nolvane bench";
    config.windows = {nv::app::testing::probe_window(200, 100)};
    auto shell = nv::os::GtkShell::create(config);
    if (!shell) return state.SkipWithError(shell.error().c_str());
    nlohmann::json result;
    for (auto _ : state) {
        (void)nv::app::testing::run_until_done(
            **shell, [](const nv::os::CommandCall&) -> nv::os::CommandReply { return std::string("null"); }, result);
    }
    if (!result.is_object()) return state.SkipWithError("the page did not report");
    state.counters["median_ms"] = result.value("median_ms", 0.0);
    state.counters["p95_ms"] = result.value("p95_ms", 0.0);
}
BENCHMARK(BM_CommandRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// The fields of the process's /proc stat line after its name (which may hold blanks): the
// state first, then the parent; none once the process has gone.
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 2));
    return {std::istream_iterator<std::string>(rest), {}};
}

// The process and everything it started.
std::set<pid_t> tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            const auto fields = stat_fields(pid);
            if (fields.size() < 2) continue;
            parent[pid] = static_cast<pid_t>(std::atoi(fields[1].c_str()));
        }
        closedir(proc);
    }
    std::set<pid_t> members{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent) {
            if (members.contains(ppid) && members.insert(pid).second) grew = true;
        }
    }
    return members;
}

// CPU seconds used so far by the processes, and their resident memory in bytes.
std::pair<double, double> usage(const std::set<pid_t>& pids) {
    double cpu = 0, rss = 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    for (pid_t pid : pids) {
        const auto fields = stat_fields(pid);
        // Fields after the name: utime and stime are the 12th and 13th, rss the 22nd.
        if (fields.size() < 22) continue;
        cpu += (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
        rss += std::stod(fields[21]) * page;
    }
    return {cpu, rss};
}

// As after a start at login: the first-run guide done, started with --hidden.
void BM_IdleInTheTray(benchmark::State& state) {
    if (!desktop()) return state.SkipWithError("needs an X display (make bench runs it under scripts/with-services)");
    AppHome home;
    {
        auto store = nv::store::Store::open(home.data_dir() / "nolvane.db");
        if (!store) return state.SkipWithError("cannot prepare the database");
        nv::core::Settings settings;
        settings.onboarding_done = true;
        if (!(*store)->save_settings(settings)) return state.SkipWithError("cannot store the settings");
    }
    AppProcess process(nv::app::testing::application(), {"--hidden"}, home.environment());
    if (!nv::app::testing::eventually([&] { return std::filesystem::exists(home.data_dir() / "logs"); }, 30s)) {
        return state.SkipWithError("the application did not start");
    }
    // The page process tidies its memory for some twenty seconds after it has drawn the page;
    // what follows is the idle a user sees for the rest of the session.
    std::this_thread::sleep_for(30s);
    if (!process.running()) return state.SkipWithError("the application ended");
    double cpu_share = 0, rss = 0;
    std::size_t processes = 0;
    for (auto _ : state) {
        const auto pids = tree(process.pid());
        const auto before = usage(pids);
        // A long window: the processes' times are counted in 10 ms ticks.
        constexpr auto kWindow = 60s;
        std::this_thread::sleep_for(kWindow);
        const auto after = usage(pids);
        cpu_share = (after.first - before.first) / std::chrono::duration<double>(kWindow).count();
        rss = after.second;
        processes = pids.size();
    }
    state.counters["cpu_percent_of_core"] = cpu_share * 100;
    state.counters["rss_MiB"] = rss / (1024.0 * 1024.0);
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_IdleInTheTray)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
