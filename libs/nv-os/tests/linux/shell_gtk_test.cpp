// The GTK shell on a real X display: pages served from the application's scheme under the
// content-security policy, commands and events between pages and the shell, and what a page may
// and may not do with its window.

#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_testing.hpp"
#include "nv/core/log.hpp"
#include "nv/os/shell_gtk.hpp"
#include "nv/testing/testing.hpp"

// Last: Xlib's macros would upset the headers above.
#include <X11/Xlib.h>

namespace nv::os {
namespace {

using namespace std::chrono_literals;

// Scripts have no directive of their own and fall under default-src 'self', so /main.js may run
// while the inline script in /index.html is blocked. Inline styles are let through by style-src.
constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self'";

// The pages of the test: each reports what it saw through the "report" command.
const std::map<std::string, std::string, std::less<>> kFiles = {
    {"/index.html",
     "<!doctype html><html><body><p>main</p>"
     "<script>window.__nolvane.invoke('report', {name: 'inline', value: 'ran'});</script>"
     "<script type=\"module\" src=\"/main.js\"></script></body></html>"},
    {"/main.js", R"js(
const shell = window.__nolvane;
const report = (name, value) => shell.invoke("report", { name, value: String(value) });
await report("label", shell.label);
await report("echo", JSON.stringify(await shell.invoke("echo", { text: "hi", n: 2 })));
const nested = (depth) => { let value = 0; while (depth-- > 0) value = [value]; return value; };
try { await shell.invoke("echo", { deep: nested(30000) }); await report("too-deep", "accepted"); }
catch (error) { await report("too-deep", error); }
await report("deep-enough", JSON.stringify(await shell.invoke("echo", { deep: nested(255) })).length);
try { await shell.invoke("fail"); } catch (error) { await report("fail", typeof error + ":" + error); }
await shell.listen("ping", (payload) => {
  report("ping", JSON.stringify(payload));
  location.href = "https://example.invalid/";
  setTimeout(() => report("still-here", location.href), 300);
});
await report("listening", "main");
)js"},
    {"/overlay.html", "<!doctype html><html><body><script type=\"module\" src=\"/overlay.js\"></script></body></html>"},
    {"/overlay.js", R"js(
const shell = window.__nolvane;
const report = (name, value) => shell.invoke("report", { name, value: String(value) });
try { await shell.window("hide"); await report("overlay-hide", "allowed"); }
catch (error) { await report("overlay-hide", error); }
await report("listen-granted", await shell.listen("ping", () => {}).then(() => "yes", (e) => e));
)js"},
    {"/late.html", "<!doctype html><html><body><script type=\"module\" src=\"/late.js\"></script></body></html>"},
    {"/late.js", "await window.__nolvane.invoke('report', { name: 'late-loaded', value: 'yes' });"},
    {"/flood.html", "<!doctype html><html><body><script type=\"module\" src=\"/flood.js\"></script></body></html>"},
    {"/flood.js", R"js(
const shell = window.__nolvane;
// A hundred calls at once, round after round: most on the shared threads, some in a lane of their
// own and some in an ordered lane. Each answer must be its own call's.
let wrong = 0;
for (let round = 0; round < 8; ++round) {
  const calls = [];
  for (let i = 0; i < 100; ++i) {
    const name = i % 10 === 3 ? "lane" : i % 10 === 7 ? "ordered" : "echo";
    calls.push(shell.invoke(name, { i }).then((answer) => answer.i === i, () => false));
  }
  wrong += (await Promise.all(calls)).filter((right) => !right).length;
}
await shell.invoke("report", { name: shell.label, value: String(wrong) });
)js"},
    {"/burst.html", "<!doctype html><html><body><script type=\"module\" src=\"/burst.js\"></script></body></html>"},
    {"/burst.js", R"js(
const shell = window.__nolvane;
// Four calls hold the lane's threads while two hundred alike calls join the one that waits; then
// one run answers them all at once.
let wrong = 0;
for (let round = 0; round < 4; ++round) {
  const held = [0, 1, 2, 3].map((i) => shell.invoke("hold", { round, i }));
  const joined = [];
  for (let i = 0; i < 100; ++i) joined.push(shell.invoke("joined", { round }));
  await shell.invoke("release", { round });
  const answers = await Promise.all([...held, ...joined].map((call) => call.catch(() => null)));
  wrong += answers.filter((answer) => answer?.round !== round).length;
}
await shell.invoke("report", { name: shell.label, value: String(wrong) });
)js"},
    {"/slow.html", "<!doctype html><html><body><script type=\"module\" src=\"/slow.js\"></script></body></html>"},
    {"/slow.js", "await window.__nolvane.invoke('slow');"},
    {"/stranger.html", "<!doctype html><html><body><script type=\"module\" src=\"/stranger.js\"></script></body></html>"},
    {"/stranger.js", R"js(
const shell = window.__nolvane;
await shell.invoke("report", { name: "stranger-listen",
  value: String(await shell.listen("ping", () => {}).then(() => "yes", (e) => e)) });
)js"},
};

// Looks a path up in kFiles, whose transparent std::less<> takes the string_view without building
// a string. The Asset points into kFiles, which lasts as long as the program; an unknown path
// gives nullopt.
std::optional<Asset> resolve(std::string_view path) {
    const auto it = kFiles.find(path);
    if (it == kFiles.end()) return std::nullopt;
    // Names ending in .js are scripts and everything else counts as HTML. The type matters:
    // browsers refuse a module script that is not served as JavaScript.
    const std::string_view mime = path.ends_with(".js") ? "text/javascript" : "text/html";
    return Asset{mime, {reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size()}};
}

// Fills in the options the tests share. The page is given without the leading slash of its asset
// path: index.html here is /index.html in kFiles.
WindowOptions window(std::string label, std::string page, bool visible) {
    WindowOptions w;
    w.label = std::move(label);
    w.page = std::move(page);
    // Built from w.label because the parameter has been moved from by now. XWindows finds windows
    // by this title, so the window badge is looked for as "test badge".
    w.title = "test " + w.label;
    w.width = 320;
    w.height = 200;
    w.visible = visible;
    return w;
}

// A shell of the test's own pages with its data in `folder`.
GtkShellConfig test_config(const nv::testing::TempDir& folder, std::vector<WindowOptions> windows,
                           AssetResolver assets = resolve) {
    // Both directories lie in the folder passed in, so shells with different folders share no
    // stored data while two shells given the same one do, which LocalStorageLastsAcrossRuns relies
    // on. Permissions keep their default here; tests that need them add them.
    GtkShellConfig config;
    config.program_name = "nolvane-test";
    config.display_name = "Nolvane test";
    config.windows = std::move(windows);
    config.content_security_policy = kPolicy;
    config.assets = std::move(assets);
    config.website_data_dir = folder / "web";
    config.runtime_dir = folder / "run";
    return config;
}

// Calls that a test's handler holds until the test lets them go. Whatever the outcome, all are
// let go as the test leaves and the shell ends, its command threads with it, before anything the
// handler uses goes away.
class HeldCalls {
public:
    // Keeps a reference to the owning pointer rather than to the shell, because end() destroys the
    // shell through it. The pointer must outlive this object, and what the handler uses must be
    // declared before this object so that it is destroyed later.
    explicit HeldCalls(std::unique_ptr<GtkShell>& shell) : shell_(shell) {}
    ~HeldCalls() { end(); }
    HeldCalls(const HeldCalls&) = delete;
    HeldCalls& operator=(const HeldCalls&) = delete;

    // Returns once `round` has been let go.
    void hold(int round) {
        std::unique_lock lock(mutex_);
        // released_ is the highest round let go so far: at -1 even round 0 waits, and after
        // let_go(2) the rounds 0, 1 and 2 pass at once. Checking the number also covers a let_go()
        // that came before the wait, and spurious wake-ups.
        changed_.wait(lock, [&] { return released_ >= round; });
    }
    void let_go(int round) {
        {
            std::lock_guard guard(mutex_);
            // The number is never lowered, so a late let_go(1) cannot take back what end() has let
            // go.
            released_ = std::max(released_, round);
        }
        // Wakes all waiters, since several calls may be held for the same round.
        changed_.notify_all();
    }
    void end() {
        // The largest int passes every round, also for calls that reach hold() only later. This
        // has to come before the reset: the shell's command threads end with it, and one still
        // waiting in hold() could not end.
        let_go(std::numeric_limits<int>::max());
        // A second end(), as from the destructor after an explicit call, finds the pointer empty
        // and changes nothing.
        shell_.reset();
    }

private:
    std::unique_ptr<GtkShell>& shell_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int released_ = -1;
};

// Collects what the pages reported, by name. Command threads add while others look, so each method
// takes the mutex.
class Reports {
public:
    void add(const std::string& name, const std::string& value) {
        std::lock_guard guard(mutex_);
        // A later report under the same name replaces the earlier one.
        values_[name] = value;
    }
    std::optional<std::string> get(const std::string& name) const {
        std::lock_guard guard(mutex_);
        const auto it = values_.find(name);
        // Returns a copy, which stays valid once the lock is given back. nullopt means that
        // nothing was reported under the name, which is how the test sees that the inline script
        // did not run.
        return it == values_.end() ? std::nullopt : std::optional(it->second);
    }
    bool has_all(const std::set<std::string>& names) const {
        std::lock_guard guard(mutex_);
        for (const auto& name : names) {
            if (!values_.contains(name)) return false;
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

TEST(GtkShell, PagesTalkToTheShellWithinTheirPermissions) {
    NV_REQUIRE_SERVICE("x11");
    nv::testing::TempDir data;
    GtkShellConfig config =
        test_config(data, {window("main", "index.html", true), window("overlay", "overlay.html", false)});
    // Three cases side by side: main may listen and hide, overlay may listen but not hide, and the
    // window stranger, made during setup, is not named at all.
    config.permissions = {{"main", {"event:listen", "window:hide"}}, {"overlay", {"event:listen"}}};
    auto created = GtkShell::create(config);
    ASSERT_TRUE(created) << created.error();
    GtkShell& shell = **created;

    Reports reports;
    // The reports that must all arrive before the loop is ended. "inline" is left out because the
    // policy must keep it from arriving, and "listening" because it only sets off the next step.
    const std::set<std::string> expected = {"label",          "echo",           "too-deep",   "deep-enough",
                                            "fail",           "ping",           "still-here", "overlay-hide",
                                            "listen-granted", "stranger-listen", "late-loaded"};
    bool late_loaded_before_shown = false;
    std::set<std::string> threads_seen;
    std::mutex threads_mutex;
    shell.set_command_handler([&](const CommandCall& call) -> CommandReply {
        {
            std::lock_guard guard(threads_mutex);
            threads_seen.insert(call.window);
        }
        // The arguments go back just as the shell handed them over, so the page can report what
        // became of what it sent.
        if (call.name == "echo") return call.args_json;
        if (call.name == "fail") return core::fail(std::string("it failed"));
        if (call.name != "report") return core::fail("Command " + call.name + " not found");
        const auto args = nlohmann::json::parse(call.args_json);
        const std::string name = args.at("name");
        reports.add(name, args.at("value"));
        // The page sends this after its listen() call has resolved, so the event emitted here
        // finds a listener. Emitting earlier could miss the page, and "ping" and "still-here"
        // would never be reported.
        if (name == "listening") {
            (void)shell.emit("ping", R"({"n":1,"text":"a \"quoted\" word"})");
            // The main page is up and running by now; the late window's page must not be.
            late_loaded_before_shown = reports.get("late-loaded").has_value();
            (void)shell.show_window("late");
        }
        // The report is added before this check, so whichever call brings the last name sees the
        // full set, even when several threads report at once.
        if (reports.has_all(expected)) shell.request_exit(0);
        return std::string("null");
    });
    // The limit ends a stuck run with 3, which no page asks for, so a timeout shows up as a wrong
    // exit code below instead of a test that hangs.
    const testing::MainLoopLimit limit(std::chrono::seconds(30), [&shell] { shell.request_exit(3); });
    const auto ran = shell.run(
        [&]() -> core::Result<void, std::string> {
            // A window whose label the permissions do not name.
            auto stranger = shell.create_window(window("stranger", "stranger.html", false));
            // An error returned from setup ends the loop with that error, so a window that could
            // not be made fails the check on ran.
            if (!stranger) return stranger;
            WindowOptions late = window("late", "late.html", false);
            // Making this window does not load its page; show_window("late") in the handler does.
            // That lets the handler look for "late-loaded" just before showing it.
            late.load_when_shown = true;
            if (auto made = shell.create_window(late); !made) return made;
            return {};
        },
        [] { return false; });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 0) << "timed out waiting for the pages";

    EXPECT_EQ(reports.get("label"), "main");
    // The page sent text before n, yet n comes first here: the handler receives the arguments with
    // their keys in sorted order and returns them as they are.
    EXPECT_EQ(reports.get("echo"), R"({"n":2,"text":"hi"})");
    // Nesting a reader could choke on is refused before it is read; the page and the shell go on.
    EXPECT_EQ(reports.get("too-deep"), kArgumentsTooDeep);
    // nested(255) wraps a 0 in 255 arrays, each adding two brackets to the 10 characters of
    // {"deep":0}, so the answer is 10 + 510 = 520 characters long.
    EXPECT_EQ(reports.get("deep-enough"), std::to_string(std::string(R"({"deep":0})").size() + 2 * 255));
    EXPECT_EQ(reports.get("fail"), "string:it failed") << "a failed command rejects with its plain text";
    // The quotes inside the text survive the way through the page, which parses the payload and
    // writes it out again.
    EXPECT_EQ(reports.get("ping"), R"({"n":1,"text":"a \"quoted\" word"})");
    // The ping listener sets location.href to another site and looks 300 ms later; the script
    // still runs and still sees its own address.
    EXPECT_EQ(reports.get("still-here"), "nolvane://app/index.html") << "navigation away is refused";
    EXPECT_EQ(reports.get("inline"), std::nullopt) << "the policy blocks inline scripts";
    EXPECT_EQ(reports.get("overlay-hide"), "the window overlay may not hide");
    EXPECT_EQ(reports.get("listen-granted"), "yes");
    EXPECT_EQ(reports.get("stranger-listen"), "the window stranger may not listen to events");
    // The flag is read when main reports "listening", before show_window("late"). A page loaded as
    // soon as its window was made could have reported by then.
    EXPECT_FALSE(late_loaded_before_shown) << "a page that loads when shown waits for its window";
    EXPECT_EQ(reports.get("late-loaded"), "yes");
}

TEST(GtkShell, MainThreadWorkFromOtherThreadsAndAfterTheLoop) {
    NV_REQUIRE_SERVICE("x11");
    nv::testing::TempDir data;
    auto created = GtkShell::create(test_config(data, {window("main", "index.html", false)}));
    ASSERT_TRUE(created) << created.error();
    GtkShell& shell = **created;

    std::optional<PhysicalSize> size;
    std::optional<PhysicalPosition> moved;
    bool shown = false;
    // Starts as true, so the check below passes only if the call for the unknown window was made
    // and failed.
    bool unknown = true;
    std::vector<Monitor> monitors;
    std::thread worker;
    const auto ran = shell.run(
        [&]() -> core::Result<void, std::string> {
            // The calls are made on a thread of their own so that setup can return and the loop
            // can run to answer them.
            worker = std::thread([&] {
                // Each of these waits for the main thread's answer.
                (void)shell.set_window_position("main", {40, 30});
                size = shell.window_outer_size("main");
                moved = shell.window_outer_position("main");
                shown = shell.show_window("main").has_value() && shell.has_window("main");
                monitors = shell.monitors();
                unknown = shell.show_window("nothing").has_value();
                // Asked for last, when all the answers above have been stored. The 7 shows that
                // run() returns the code it was given.
                shell.request_exit(7);
            });
            return {};
        },
        [] { return false; });
    // Joined before the first check: an ASSERT that left the test with the thread still joinable
    // would end the whole program. After the join the results can be read without a lock.
    worker.join();
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 7);
    // The size that window() gives, with nothing added for a frame.
    EXPECT_EQ(size, (PhysicalSize{320, 200}));
    EXPECT_EQ(moved, (PhysicalPosition{40, 30}));
    EXPECT_TRUE(shown);
    // An ASSERT rather than an EXPECT, because the next check reads the first element.
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors[0].size, (PhysicalSize{1280, 800}));
    EXPECT_FALSE(unknown);

    // After the loop, work for the main thread is refused instead of waiting forever.
    std::optional<core::Result<void, std::string>> queued;
    // Starts with a value, so a nullopt afterwards must have come from the call.
    std::optional<PhysicalSize> late_size{PhysicalSize{}};
    // A new thread, because the refusal concerns work handed to the main thread from elsewhere.
    // Were the calls to wait for a loop that no longer runs, this join would not return.
    std::thread([&] {
        queued = shell.run_on_main([] {});
        late_size = shell.window_outer_size("main");
    }).join();
    ASSERT_TRUE(queued);
    // The outer optional says that the call returned, the inner result that it was refused.
    EXPECT_FALSE(*queued);
    EXPECT_EQ(late_size, std::nullopt);
}

// WebKit's objects must be released on the main thread: a page's reply let go of on a command
// thread can bring the script engine down at any later moment. Pages in several windows send
// floods of commands, whose threads race the main thread as it answers them, and one answers
// hundreds of calls that joined one run in a lane: every reply goes back to its page, and none
// is let go of anywhere but on the main thread.
TEST(GtkShell, RepliesToFloodsOfCommandsEndOnTheMainThread) {
    NV_REQUIRE_SERVICE("x11");
    nv::testing::TempDir data;
    // Both the window labels and the names of the final reports, as each page reports under
    // shell.label.
    const std::vector<std::string> labels = {"first", "second", "burst"};
    auto created = GtkShell::create(test_config(
        data, {window("first", "flood.html", false), window("second", "flood.html", false),
               window("burst", "burst.html", false)}));
    ASSERT_TRUE(created) << created.error();
    GtkShell& shell = **created;

    core::LogCapture logs;
    Reports reports;
    // Declared after logs and reports, so it is destroyed before them: the shell and its threads
    // end while everything the handler uses is still there.
    HeldCalls held(*created);
    shell.set_command_handler(
        [&](const CommandCall& call) -> CommandReply {
            auto args = nlohmann::json::parse(call.args_json);
            // Blocks the command thread it runs on. The burst page sends four of these a round, to
            // keep the lane busy while its "joined" calls pile up behind them.
            if (call.name == "hold") held.hold(args.at("round"));
            if (call.name == "release") held.let_go(args.at("round"));
            if (call.name == "report") {
                reports.add(args.at("name"), args.at("value"));
                // Each page reports once, after its last round, so the loop ends when all three
                // are done.
                if (reports.has_all({labels.begin(), labels.end()})) shell.request_exit(0);
            }
            if (call.name == "joined") {
                // Large answers each take the main thread a while: it is done with the first
                // ones while the lane's thread still hands it later ones.
                args["padding"] = std::string(64 * 1024, 'x');
                return args.dump();
            }
            // Every other command gets its own arguments back. The flood pages compare i in the
            // answer and the burst page compares round, so an answer given to the wrong call is
            // counted.
            return call.args_json;
        },
        [](const CommandCall& call) -> std::optional<CommandLane> {
            // Of the 100 calls in a flood round, i = 3, 13 and so on to 93 come into this lane, i
            // = 7 to 97 into the ordered one, and the other 80 into none.
            if (call.name == "lane" || call.name == "hold" || call.name == "joined") {
                // The arguments serve as the key by which calls join. The "joined" calls of a
                // round all carry the same {"round":r} and are alike, while the four "hold" calls
                // differ in i and run separately.
                return CommandLane{"lane", false, call.args_json};
            }
            if (call.name == "ordered") return CommandLane{"ordered", true, {}};
            // No lane: the call runs on the shared threads. "release" has to be among these, since
            // in the lane it would wait behind the very calls it is meant to let go.
            return std::nullopt;
        });
    const testing::MainLoopLimit limit(std::chrono::minutes(1), [&shell] { shell.request_exit(3); });
    const auto ran = shell.run([] { return core::Result<void, std::string>(); }, [] { return false; });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 0) << "timed out waiting for the pages";
    // Each page reports how many answers were wrong or failed, so "0" is the only good value; a
    // page that never reported gives nullopt and fails too.
    for (const auto& label : labels) EXPECT_EQ(reports.get(label), "0") << label << ": calls answered wrongly";
    // Looks for the shell's own log message about a reply released on another thread, as the test
    // cannot watch the releases directly.
    EXPECT_EQ(logs.count("a page's reply reached its end off the main thread"), 0u);
}

// A command that ends after the loop, as when the application quits while one runs: its answer
// can no longer be sent, and its reply is let go of on the main thread all the same.
TEST(GtkShell, AReplyOwedWhenTheLoopEndsIsLetGoOfOnTheMainThread) {
    NV_REQUIRE_SERVICE("x11");
    nv::testing::TempDir data;
    auto created = GtkShell::create(test_config(data, {window("main", "slow.html", false)}));
    ASSERT_TRUE(created) << created.error();
    GtkShell& shell = **created;

    core::LogCapture logs;
    HeldCalls held(*created);
    shell.set_command_handler([&](const CommandCall&) -> CommandReply {
        // The exit is asked for first and the call then held, so the loop ends while the page is
        // still owed its reply. Round 0 is not let go before held.end(), after run() has returned.
        shell.request_exit(0);
        held.hold(0);
        return std::string("null");
    });
    const testing::MainLoopLimit limit(std::chrono::seconds(30), [&shell] { shell.request_exit(3); });
    const auto ran = shell.run([] { return core::Result<void, std::string>(); }, [] { return false; });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 0) << "timed out waiting for the page";
    // Called here rather than left to the destructor: it lets the command finish and destroys the
    // shell, and only then does the log show where the reply was released. The shell must not be
    // used after this line.
    held.end();
    EXPECT_EQ(logs.count("a page's reply reached its end off the main thread"), 0u);
}

// Another client of the X server: finds a shown window by its title and moves it, as a window
// manager does while the user drags it.
class XWindows {
public:
    // Opens the display that DISPLAY names. Without one the pointer is null and viewable() finds
    // nothing.
    XWindows() : display_(XOpenDisplay(nullptr)) {}
    ~XWindows() {
        if (display_) XCloseDisplay(display_);
    }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    // Gives the X id of a window with exactly this title that is on the screen now, or nullopt.
    // Callers ask again until it appears.
    std::optional<unsigned long> viewable(const std::string& title) {
        if (!display_) return std::nullopt;
        return find(DefaultRootWindow(display_), title);
    }
    // Expects an id that viewable() returned, which also means that the display is open.
    void move(unsigned long window, int x, int y) {
        XMoveWindow(display_, window, x, y);
        // Xlib only queues the request; without the flush it could sit in the buffer while the
        // test waits for the move.
        XFlush(display_);
    }

private:
    // Searches the window itself and then everything below it, depth first. Looking only at the
    // root's children would not do, because a window manager may put a window inside a frame of
    // its own.
    std::optional<unsigned long> find(Window window, const std::string& title) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display_, window, &name) && name) {
            // Compared before the name is freed, as Xlib allocated it and the caller has to give
            // it back.
            const bool match = title == name;
            XFree(name);
            // IsViewable means that the window and all its ancestors are mapped. A window that has
            // the title but is not shown yet does not count, and the search goes on below it.
            if (match && XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable) {
                return window;
            }
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return std::nullopt;
        std::optional<unsigned long> found;
        // Stops at the first match, so the remaining children are not searched.
        for (unsigned int i = 0; i < count && !found; ++i) found = find(children[i], title);
        // The list is Xlib's allocation as well, and is null for a window without children.
        if (children) XFree(children);
        return found;
    }

    Display* display_;
};

// Only a move of the user's is reported: not where the window system put a window as it was
// shown, nor where the application moved it.
TEST(GtkShell, OnlyAMoveOfTheUsersIsReported) {
    NV_REQUIRE_SERVICE("x11");
    nv::testing::TempDir data;
    WindowOptions badge = window("badge", "index.html", false);
    badge.decorated = false;
    auto created = GtkShell::create(test_config(data, {badge}));
    ASSERT_TRUE(created) << created.error();
    GtkShell& shell = **created;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PhysicalPosition> moves;
    std::optional<PhysicalPosition> placed;
    std::thread user;
    const auto ran = shell.run(
        [&]() -> core::Result<void, std::string> {
            (void)shell.set_window_event_handler("badge", [&](const WindowEvent& event) {
                // Other kinds of window event are passed over, so that moves holds positions
                // alone.
                if (event.kind == WindowEventKind::moved) {
                    std::lock_guard guard(mutex);
                    moves.push_back(event.position);
                    changed.notify_all();
                }
                return EventResponse::proceed;
            });
            // Plays both the application and the user on a thread of its own, leaving the main
            // loop free to answer its calls and deliver events.
            user = std::thread([&] {
                (void)shell.set_window_position("badge", {100, 80});
                (void)shell.show_window("badge");
                XWindows x;
                const auto until_mapped = std::chrono::steady_clock::now() + 10s;
                std::optional<unsigned long> shown;
                // Asks the X server itself whether the window is up, for at most 10 seconds.
                // Moving it sooner would not test a move of a shown window.
                while (!(shown = x.viewable("test badge")) && std::chrono::steady_clock::now() < until_mapped) {
                    std::this_thread::yield();
                }
                (void)shell.set_window_position("badge", {140, 90});
                // Read before the other client moves the window, so it must be the position the
                // application set last.
                placed = shell.window_outer_position("badge");
                // Another program (the window manager, as the user drags) moves it.
                if (shown) x.move(*shown, 300, 200);
                {
                    std::unique_lock lock(mutex);
                    // Waits for the first reported move. If none comes in 10 seconds the thread
                    // goes on, and the empty list fails the check at the end.
                    changed.wait_for(lock, 10s, [&] { return !moves.empty(); });
                }
                shell.request_exit(0);
            });
            return {};
        },
        [] { return false; });
    user.join();
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(placed, (PhysicalPosition{140, 90}));
    // Exactly one entry: neither {100, 80} from before the window was shown nor {140, 90} from
    // after it may be in the list, since the application chose both.
    EXPECT_EQ(moves, std::vector<PhysicalPosition>{(PhysicalPosition{300, 200})});
}

// A window the user may not resize takes each size the application gives it, smaller too.
TEST(GtkShell, AWindowOfFixedSizeTakesEverySizeItIsGiven) {
    NV_REQUIRE_SERVICE("x11");
    nv::testing::TempDir data;
    WindowOptions badge = window("badge", "badge.html", true);
    badge.resizable = false;
    badge.width = 250;
    badge.height = 56;
    // Static, so the lambda below can use the texts without capturing them, and the assets' bytes
    // outlast the shell.
    static constexpr std::string_view kPage =
        "<!doctype html><body style='margin:0'><div style='width:100%;height:56px'>badge</div>"
        "<script type='module' src='/badge.js'></script></body>";
    static constexpr std::string_view kScript = "await window.__nolvane.invoke('drawn', {});";
    auto created = GtkShell::create(test_config(data, {badge}, [](std::string_view path) -> std::optional<Asset> {
        // Any path other than /badge.js gets the page.
        const std::string_view text = path == "/badge.js" ? kScript : kPage;
        return Asset{path == "/badge.js" ? "text/javascript" : "text/html",
                     {reinterpret_cast<const unsigned char*>(text.data()), text.size()}};
    }));
    ASSERT_TRUE(created) << created.error();
    GtkShell& shell = **created;

    std::vector<std::optional<PhysicalSize>> sizes;
    std::thread user;
    // The page is laid out at the first size before the window is told another.
    shell.set_command_handler([&](const CommandCall&) -> CommandReply {
        // The resizing goes on in a thread of its own, so the page's command can be answered
        // meanwhile. The script must send just one command: assigning to a thread that is still
        // joinable would end the program.
        user = std::thread([&] {
            // Polls until the window has the wanted size or 10 seconds have passed, and records
            // the last size seen either way. A size that never came thus shows up in the final
            // comparison.
            const auto settled = [&](PhysicalSize wanted) {
                std::optional<PhysicalSize> size;
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                // A nullopt, when no size can be had, also differs from the wanted size and keeps
                // the loop going.
                while ((size = shell.window_outer_size("badge")) != wanted &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
                sizes.push_back(size);
            };
            settled({250, 56});
            (void)shell.set_window_size("badge", 56, 56);
            // Narrower than the page was first laid out: 56 instead of 250. The page's earlier
            // width must not hold the window open.
            settled({56, 56});
            (void)shell.set_window_size("badge", 250, 56);
            settled({250, 56});
            shell.request_exit(0);
        });
        return std::string("null");
    });
    const auto ran = shell.run([] { return core::Result<void, std::string>(); }, [] { return false; });
    // The thread exists only if the page sent its command.
    if (user.joinable()) user.join();
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(sizes, (std::vector<std::optional<PhysicalSize>>{PhysicalSize{250, 56}, PhysicalSize{56, 56},
                                                               PhysicalSize{250, 56}}));
}

// A window shown once painted appears when its page says that it is drawn, and not before; one
// whose page fails to load, or never says so, appears all the same.
TEST(GtkShell, AWindowShownOncePaintedWaitsForItsPage) {
    NV_REQUIRE_SERVICE("x11");
    nv::testing::TempDir data;
    static constexpr std::string_view kPage =
        "<!doctype html><body><p>drawn</p><script type='module' src='/drawn.js'></script></body>";
    // The order matters: "loaded" is answered before ready() is called, so the handler looks at
    // the window while it must still be hidden.
    static constexpr std::string_view kDrawn = R"js(
await window.__nolvane.invoke("loaded", {});
await window.__nolvane.ready();
)js";
    // Runs its script like the other page but never calls ready(), so its window has to appear
    // without that.
    static constexpr std::string_view kSilent =
        "<!doctype html><body><p>never says so</p><script type='module' src='/loaded.js'></script></body>";
    static constexpr std::string_view kLoaded = "await window.__nolvane.invoke('loaded', {});";
    const auto asset = [](std::string_view mime, std::string_view text) {
        return Asset{mime, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}};
    };
    std::vector<WindowOptions> windows;
    // The part before the dot becomes the label, so drawn.html is shown in the window drawn,
    // titled "test drawn".
    for (const char* page : {"drawn.html", "silent.html", "missing.html"}) {
        WindowOptions w = window(std::string(page).substr(0, std::string(page).find('.')), page, false);
        w.shown_once_painted = true;
        windows.push_back(w);
    }
    auto created = GtkShell::create(test_config(data, windows, [&](std::string_view path) -> std::optional<Asset> {
        if (path == "/drawn.html") return asset("text/html", kPage);
        if (path == "/drawn.js") return asset("text/javascript", kDrawn);
        if (path == "/silent.html") return asset("text/html", kSilent);
        if (path == "/loaded.js") return asset("text/javascript", kLoaded);
        // /missing.html ends up here, which makes the third page fail to load.
        return std::nullopt;
    }));
    ASSERT_TRUE(created) << created.error();
    GtkShell& shell = **created;

    std::mutex mutex;
    std::map<std::string, bool> shown_when_loaded;
    shell.set_command_handler([&](const CommandCall& call) -> CommandReply {
        // A connection for each call, since two pages may send their commands at the same time on
        // different threads.
        XWindows x;
        std::lock_guard guard(mutex);
        shown_when_loaded[call.window] = x.viewable("test " + call.window).has_value();
        return std::string("null");
    });
    std::map<std::string, bool> shown;
    std::thread user;
    const auto ran = shell.run(
        [&]() -> core::Result<void, std::string> {
            user = std::thread([&] {
                // All three windows are asked for at once, before any is looked for; being asked
                // for must not make them appear yet.
                for (const auto& w : windows) (void)shell.show_window(w.label);
                XWindows x;
                // One deadline for the three windows together, not 30 seconds for each.
                const auto deadline = std::chrono::steady_clock::now() + 30s;
                for (const auto& w : windows) {
                    while (!x.viewable(w.title) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                    // Asked once more after the loop, which may have ended at the deadline instead
                    // of by finding the window.
                    shown[w.label] = x.viewable(w.title).has_value();
                }
                shell.request_exit(0);
            });
            return {};
        },
        [] { return false; });
    user.join();
    ASSERT_TRUE(ran) << ran.error();
    // There is no entry for "missing", whose page never ran a script to send the command.
    EXPECT_EQ(shown_when_loaded, (std::map<std::string, bool>{{"drawn", false}, {"silent", false}}))
        << "a window waits for its page to say that it is drawn";
    EXPECT_EQ(shown, (std::map<std::string, bool>{{"drawn", true}, {"silent", true}, {"missing", true}}));
}

// Pages keep their display preferences in local storage, which lasts from one run to the next.
TEST(GtkShell, LocalStorageLastsAcrossRuns) {
    NV_REQUIRE_SERVICE("x11");
    nv::testing::TempDir data;
    // The script reads the old value before it writes the new one, so each run reports what the
    // run before it left behind.
    const std::map<std::string, std::string, std::less<>> files = {
        {"/index.html", "<!doctype html><script type=\"module\" src=\"/store.js\"></script>"},
        {"/store.js", R"js(
const before = localStorage.getItem("nv.test");
localStorage.setItem("nv.test", "kept");
await window.__nolvane.invoke("seen", { value: String(before) });
)js"}};
    std::vector<std::string> seen;
    // The shell belongs to the loop's body and is destroyed before the next run begins, while the
    // data folder outside the loop stays. The second run can know the value only from disk.
    for (int run = 0; run < 2; ++run) {
        auto created = GtkShell::create(
            test_config(data, {window("main", "index.html", false)}, [&](std::string_view path) -> std::optional<Asset> {
                const auto it = files.find(path);
                if (it == files.end()) return std::nullopt;
                return Asset{path.ends_with(".js") ? "text/javascript" : "text/html",
                             {reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size()}};
            }));
        ASSERT_TRUE(created) << created.error();
        GtkShell& shell = **created;
        shell.set_command_handler([&](const CommandCall& call) -> CommandReply {
            // One command comes in each run, so the list needs no lock.
            seen.push_back(nlohmann::json::parse(call.args_json).at("value"));
            shell.request_exit(0);
            return std::string("null");
        });
        ASSERT_TRUE(shell.run([] { return core::Result<void, std::string>(); }, [] { return false; }));
    }
    // The first run finds nothing, and String(null) makes that "null"; the second finds what the
    // first stored.
    EXPECT_EQ(seen, (std::vector<std::string>{"null", "kept"}));
}

// A setup that fails ends the loop with its error, whether it fails at once or on a thread it
// handed its work to; only the first error counts.
TEST(GtkShell, ASetupFailureEndsTheLoopWithItsError) {
    NV_REQUIRE_SERVICE("x11");
    nv::testing::TempDir data;
    auto created = GtkShell::create(test_config(data, {}));
    ASSERT_TRUE(created) << created.error();
    GtkShell& shell = **created;
    const auto ran = shell.run([]() -> core::Result<void, std::string> { return core::fail(std::string("no store")); },
                               [] { return false; });
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "no store");

    auto again = GtkShell::create(test_config(data, {}));
    ASSERT_TRUE(again) << again.error();
    std::thread setup;
    const auto handed_over = (*again)->run(
        [&]() -> core::Result<void, std::string> {
            // One thread reports both errors, so their order is certain and "no worker" must win.
            setup = std::thread([&] {
                (*again)->end_with_error("no worker");
                (*again)->end_with_error("a later one");
            });
            // Setup itself succeeds here; the failure reaches the loop from the thread.
            return {};
        },
        [] { return false; });
    setup.join();
    ASSERT_FALSE(handed_over);
    EXPECT_EQ(handed_over.error(), "no worker");
}

// The desktop ends the session with SIGTERM, a terminal with SIGHUP or Ctrl-C: each ends the loop
// with 0, as "Quit" does, so that the application finishes its work rather than dying.
TEST(GtkShell, TheEndOfTheSessionEndsTheLoopWithZero) {
    NV_REQUIRE_SERVICE("x11");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Names the signal in a failure message, as the checks are the same for all three.
        SCOPED_TRACE(strsignal(signal));
        nv::testing::TempDir data;
        auto created = GtkShell::create(test_config(data, {}));
        ASSERT_TRUE(created) << created.error();
        // The signal is sent from setup, once run() has begun. Unhandled, each of the three would
        // by default end the whole test program.
        const auto ran = (*created)->run(
            [signal]() -> core::Result<void, std::string> {
                ::kill(::getpid(), signal);
                return {};
            },
            [] { return false; });
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(*ran, 0);
    }
}

// As the application ends, the pages that listen are told, and the end waits for what they do
// then (a save and its answer); a page that never finishes holds it up only for a while.
TEST(GtkShell, TheEndWaitsForThePagesButNotForever) {
    NV_REQUIRE_SERVICE("x11");
    // The saver sends "saved" only once "save" has been answered, so it needs the shell to go on
    // answering while it ends. The stuck page's listener returns a promise that never settles.
    const std::map<std::string, std::string, std::less<>> files = {
        {"/saver.html", "<!doctype html><script type='module' src='/saver.js'></script>"},
        {"/saver.js", R"js(
const shell = window.__nolvane;
await shell.listen("app-ending", () => shell.invoke("save", {}).then(() => shell.invoke("saved", {})));
await shell.invoke("listening", {});
)js"},
        {"/stuck.html", "<!doctype html><script type='module' src='/stuck.js'></script>"},
        {"/stuck.js", R"js(
const shell = window.__nolvane;
await shell.listen("app-ending", () => new Promise(() => {}));
await shell.invoke("listening", {});
)js"},
    };
    const AssetResolver assets = [&](std::string_view path) -> std::optional<Asset> {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return Asset{path.ends_with(".js") ? "text/javascript" : "text/html",
                     {reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size()}};
    };
    // One way to end the application, with the exit code it must give and whether a page that
    // never finishes is open beside the saver.
    struct Case {
        const char* name;
        bool stuck_page;
        std::function<void(GtkShell&)> end;
        int code;
    };
    const Case cases[] = {
        {"the end of the session", false, [](GtkShell&) { ::kill(::getpid(), SIGTERM); }, 0},
        {"an exit request, beside a page that never finishes", true, [](GtkShell& s) { s.request_exit(5); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nv::testing::TempDir data;
        std::vector<WindowOptions> windows = {window("saver", "saver.html", false)};
        if (c.stuck_page) windows.push_back(window("stuck", "stuck.html", false));
        GtkShellConfig config = test_config(data, windows, assets);
        // Both pages need leave to listen, or they would not hear "app-ending". Naming stuck does
        // no harm in the case without that window.
        config.permissions = {{"saver", {"event:listen"}}, {"stuck", {"event:listen"}}};
        auto created = GtkShell::create(config);
        ASSERT_TRUE(created) << created.error();
        GtkShell& shell = **created;

        std::mutex mutex;
        std::size_t listening = 0;
        std::vector<std::string> done;
        std::chrono::steady_clock::time_point asked;
        shell.set_command_handler([&](const CommandCall& call) -> CommandReply {
            std::unique_lock lock(mutex);
            // Whatever is not "listening" comes from the saver as the application ends, and is
            // kept in the order of arrival.
            if (call.name != "listening") {
                done.push_back(call.name);
            } else if (++listening == windows.size()) {
                // The time is taken just before the end is asked for, so that took covers the
                // whole wait.
                asked = std::chrono::steady_clock::now();
                // The end is asked for without the lock, so that it does not hold up the commands
                // the pages send in answer.
                lock.unlock();
                c.end(shell);
            }
            return std::string("null");
        });
        const testing::MainLoopLimit limit(std::chrono::seconds(60), [&shell] { shell.request_exit(3); });
        const auto ran = shell.run([] { return core::Result<void, std::string>(); }, [] { return false; });
        // Taken at once after run() returns, so that the checks below do not count towards the
        // time.
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_TRUE(ran) << ran.error();
        // The shell still exists here, so what its command threads share with the test is read
        // under the lock.
        std::lock_guard guard(mutex);
        const auto took = ended - asked;
        EXPECT_FALSE(limit.expired()) << "the pages never listened";
        // The code asked for is kept through the wait: 5 comes out although the stuck page had to
        // be given up on.
        EXPECT_EQ(*ran, c.code);
        EXPECT_EQ(done, (std::vector<std::string>{"save", "saved"})) << "the page's save and its answer";
        if (c.stuck_page) {
            // The stuck page never finishes, so a shorter time would mean that the shell had not
            // waited for it.
            EXPECT_GE(took, kEndingWait);
            // A bound of its own, with room for a busy computer: it ends rather than waiting on.
            EXPECT_LT(took, kEndingWait + 5s);
        }
    }
}

}  // namespace
}  // namespace nv::os
