// The commands as a page meets them: the real webview shell on a (virtual) display, a page that
// calls every system and settings command through the page bridge, and the command dispatch on
// the shell's dispatch threads over a running application state.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop_testing.hpp"
#include "fake_service.hpp"
#include "nv/app/commands/dispatch.hpp"
#include "nv/os/audio_pulse.hpp"
#include "nv/os/shell_gtk.hpp"
#include "probe_page.hpp"
#include "sound_server.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using testing::CallResults;
using testing::probe_shell;
using testing::run_until_done;
using testing::StateFixture;
using namespace std::chrono_literals;

constexpr std::string_view kProbe = R"js(
const shell = window.__nolvane;
let announced;
const changed = new Promise((resolve) => { announced = resolve; });
await shell.listen("settings-changed", (payload) => announced(payload));
const results = {};
results.get_settings = await call("get_settings");
results.save_settings = await call("save_settings", { settings: { theme: "dark", language: " DE " } });
results.settings_changed = await changed;
results.save_refused = await call("save_settings", { settings: { min_recording_ms: 300.5 } });
results.save_unusable = await call("save_settings", { settings: { model_id: "nothing" } });
results.app_info = await call("app_info");
results.permission_status = await call("permission_status");
results.retry_hotkey = await call("retry_hotkey");
results.open_permission_settings = await call("open_permission_settings", { pane: "microphone" });
results.unknown_pane = await call("open_permission_settings", { pane: "camera" });
results.capture_on = await call("shortcut_capture", { active: true });
results.capture_off = await call("shortcut_capture", { active: false });
results.shortcut_problems = await call("shortcut_problems");
results.wrong_type = await call("shortcut_capture", { active: 1 });
results.missing_key = await call("shortcut_capture");
results.reveal_path = await call("reveal_path", { path: "/nonexistent/notes.md" });
results.open_web = await call("open_web", { page: "feedback" });
results.not_a_page = await call("open_web", { page: "Home" });
results.unknown = await call("list_models ");
results.wipe_all_data = await call("wipe_all_data");
await shell.invoke("done", results);
)js";

TEST(CommandsThroughThePageBridge, EveryCommandAnswersAPageAsItShould) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    nv::testing::TempDir data;
    auto created = probe_shell(data.path(), kProbe);
    ASSERT_TRUE(created) << created.error();
    os::GtkShell& shell = **created;

    StateFixture fixture({.hotkey = true, .shell = &shell});
    CallResults results;
    const auto ran = run_until_done(
        shell, [&](const os::CommandCall& call) { return dispatch(fixture.app, call); }, results.all);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(*ran, 0) << "the page did not finish";

    using nlohmann::json;

    EXPECT_EQ(results.ok("get_settings"), json::parse(core::Settings{}.serialize()));
    EXPECT_EQ(results.ok("save_settings")["theme"], "dark");
    EXPECT_EQ(results.ok("save_settings")["language"], "de");
    EXPECT_EQ(results["settings_changed"], results.ok("save_settings"));
    EXPECT_EQ(results.err("save_refused"),
              "invalid args `settings` for command `save_settings`: invalid type: floating point `300.5`, expected u64");
    EXPECT_EQ(results.err("save_unusable"), "'nothing' is not a speech model");
    EXPECT_EQ(results.ok("app_info")["version"], "0.4.0");
    EXPECT_EQ(results.ok("app_info")["data_dir"], fixture.state->data_dir.string());
    const json ready = {{"platform", "linux"}, {"accessibility", true}, {"input_monitoring", true},
                        {"hotkey_ready", true}, {"hotkey_error", nullptr}};
    EXPECT_EQ(results.ok("permission_status"), ready);
    EXPECT_EQ(results.ok("retry_hotkey"), ready);
    EXPECT_TRUE(results.ok("open_permission_settings").is_null());
    EXPECT_EQ(results.err("unknown_pane"), "unknown settings pane");
    EXPECT_TRUE(results["capture_on"].contains("ok"));
    EXPECT_TRUE(results["capture_off"].contains("ok"));
    EXPECT_EQ(results.ok("shortcut_problems"), json::array());
    EXPECT_EQ(results.err("wrong_type"),
              "invalid args `active` for command `shortcut_capture`: invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(results.err("missing_key"),
              "invalid args `active` for command `shortcut_capture`: command shortcut_capture missing required key active");
    EXPECT_EQ(results.err("reveal_path"), "that file no longer exists");
    EXPECT_TRUE(results["open_web"].contains("ok"));
    EXPECT_EQ(fixture.handoffs->calls().back().target, "https://nolvane.app/about/?v=0.4.0&os=linux#feedback");
    EXPECT_EQ(results.err("not_a_page"), "that page is not part of the website");
    EXPECT_EQ(results.err("unknown"), "Command list_models  not found");
    EXPECT_EQ(results.ok("wipe_all_data"), json::parse(core::Settings{}.serialize()));
}

// Commands that may wait for minutes run on threads of their own: while a summary and the
// connection tests hang on a slow service (more of them than there are shared threads), the
// page's other commands still answer.
constexpr std::string_view kLongProbe = R"js(
const reached = async (count) => {
  while ((await call("requests_seen")).ok < count) await new Promise((resolve) => setTimeout(resolve, 10));
};
// Each call reaches the service before the next is made, so that none joins one that waits.
const held = [call("summarize_meeting", { id: 1 })];
await reached(1);
for (let i = 1; i <= 4; ++i) {
  held.push(call("test_cloud_connection"));
  await reached(i + 1);
}
const results = {};
results.get_settings = await call("get_settings");
await window.__nolvane.invoke("done", results);
)js";

TEST(CommandsThroughThePageBridge, LongCommandsHoldUpNoOtherCommand) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    nv::testing::TempDir data;
    auto created = probe_shell(data.path(), kLongProbe);
    ASSERT_TRUE(created) << created.error();
    os::GtkShell& shell = **created;
    cloud::testing::FakeService service;
    service.answer(cloud::testing::Route::Models, cloud::testing::FakeService::stalled());
    service.answer(cloud::testing::Route::Chat, cloud::testing::FakeService::stalled());

    core::Settings settings;
    settings.processing = core::Processing::Hybrid;
    settings.cloud.summaries = true;
    settings.cloud.base_url = service.url();
    StateFixture fixture({.settings = settings, .shell = &shell});
    ASSERT_TRUE(fixture.call("set_cloud_key", R"({"key": "sk-test"})"));
    store::Store& store = *fixture.state->store;
    ASSERT_EQ(store.begin_meeting("Standup").value(), 1);
    ASSERT_TRUE(store.add_meeting_segment(1, 1000, std::nullopt, "We ship on Friday."));
    ASSERT_TRUE(store.end_meeting(1, 2000));

    std::mutex mutex;
    std::condition_variable changed;
    int held_ended = 0;
    bool answered_while_held = false;
    CallResults results;
    const auto ran = run_until_done(
        shell,
        [&](const os::CommandCall& call) -> os::CommandReply {
            if (call.name == "requests_seen") return std::to_string(service.requests().size());
            if (call.name == "get_settings") {
                // Asked once every held call waits for the service.
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (service.requests().size() < 5 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
                std::lock_guard guard(mutex);
                answered_while_held = held_ended == 0;
                return dispatch(fixture.app, call);
            }
            auto reply = dispatch(fixture.app, call);
            std::lock_guard guard(mutex);
            ++held_ended;
            changed.notify_all();
            return reply;
        },
        results.all, [&](const os::CommandCall& call) { return command_lane(fixture.app, call); });
    service.release_stalled();
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return held_ended == 5; });
    }
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(*ran, 0) << "the page did not finish";
    EXPECT_TRUE(answered_while_held) << "get_settings waited until a held command ended";
    EXPECT_EQ(results.ok("get_settings"), nlohmann::json::parse(settings.serialize()));
    EXPECT_EQ(service.requests().size(), 5u);
}

// An address on 127.0.0.1 that takes connections and never answers: the kernel completes them
// in the listen queue and nothing reads them. Closing it resets the waiting ones at once.
class SilentService {
public:
    SilentService() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, SOMAXCONN) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentService() { close(); }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    int port_ = 0;
};

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A page that asks for a connection test two thousand times, each call spelled differently, while
// the service never answers, and for three hundred summaries of different meetings that all
// hang: the connection tests ask for the same and run as one, the summaries beyond what their
// lane keeps waiting are refused at once, the page's other commands, long ones included, still
// answer before any held call ends, and the Settings page's own test asked last is answered with
// the rest once the service goes away.
constexpr std::string_view kFloodProbe = R"js(
const results = {};
results.threads_before = (await call("thread_count")).ok;
const tests = [];
for (let i = 0; i < 2000; ++i) tests.push(call("test_cloud_connection", { attempt: i }));
const settled = [];
const summaries = [];
for (let id = 1; id <= 300; ++id) {
  summaries.push(call("summarize_meeting", { id }).then((answer) => { settled.push(id); return answer; }));
}
results.open_web = await call("open_web", { page: "feedback" });
// Answers come in the order the calls were made: the refusals have all come by now.
results.settled_before_release = settled.length;
tests.push(call("test_cloud_connection"));
results.get_settings = await call("get_settings");
const answers = await Promise.all(tests);
results.tests_failed = answers.filter((answer) => typeof answer.err === "string" && answer.err !== "").length;
const summarized = await Promise.all(summaries);
results.summarized = summarized.filter((answer) => "ok" in answer).length;
results.too_many = summarized.filter((answer) => answer.err ===
  "Too many requests of this kind are waiting (summarize_meeting); try again when they have finished.").length;
await window.__nolvane.invoke("done", results);
)js";

TEST(CommandsThroughThePageBridge, AFloodOfStalledLongCommandsJoinsIsBoundedAndHoldsUpNothing) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    nv::testing::TempDir data;
    auto created = probe_shell(data.path(), kFloodProbe);
    ASSERT_TRUE(created) << created.error();
    os::GtkShell& shell = **created;
    SilentService service;

    core::Settings settings;
    settings.processing = core::Processing::Hybrid;
    settings.cloud.base_url = service.url();
    StateFixture fixture({.settings = settings, .shell = &shell});
    ASSERT_TRUE(fixture.call("set_cloud_key", R"({"key": "sk-test"})"));

    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    int tests_run = 0;
    int tests_ended = 0;
    int summaries_run = 0;
    std::optional<std::size_t> threads_while_held;
    std::optional<int> ended_before_settings;
    CallResults results;
    // Whatever the outcome (a run past its time limit included), the held summaries are let go
    // and the shell's command threads have ended before anything they use goes away.
    struct LetGo {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& released;
        std::unique_ptr<os::GtkShell>& shell;
        ~LetGo() {
            {
                std::lock_guard guard(mutex);
                released = true;
            }
            changed.notify_all();
            shell.reset();
        }
    } const let_go{mutex, released_changed, released, *created};
    const auto ran = run_until_done(
        shell,
        [&](const os::CommandCall& call) -> os::CommandReply {
            if (call.name == "thread_count") return std::to_string(thread_count());
            if (call.name == "open_web") return dispatch(fixture.app, call);
            if (call.name == "summarize_meeting") {
                // Held as a summary that waits for the service, until every call has been made.
                std::unique_lock lock(mutex);
                ++summaries_run;
                released_changed.wait_for(lock, 60s, [&] { return released; });
                return std::string("null");
            }
            if (call.name == "get_settings") {
                {
                    std::lock_guard guard(mutex);
                    threads_while_held = thread_count();
                    ended_before_settings = tests_ended;
                    released = true;
                }
                released_changed.notify_all();
                // Every call has been handed over by now: let the held ones end.
                service.close();
                return dispatch(fixture.app, call);
            }
            {
                std::lock_guard guard(mutex);
                ++tests_run;
            }
            auto reply = dispatch(fixture.app, call);
            std::lock_guard guard(mutex);
            ++tests_ended;
            return reply;
        },
        results.all, [&](const os::CommandCall& call) { return command_lane(fixture.app, call); });
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(*ran, 0) << "the page did not finish";
    EXPECT_TRUE(results["open_web"].contains("ok"));
    EXPECT_EQ(results.ok("get_settings"), nlohmann::json::parse(settings.serialize()));
    EXPECT_EQ(ended_before_settings, 0) << "open_web or get_settings waited until a connection test ended";
    ASSERT_TRUE(threads_while_held);
    EXPECT_LE(*threads_while_held, results["threads_before"].get<std::size_t>() + 16);
    EXPECT_EQ(results["tests_failed"], 2001) << "every call is answered, each with the service's failure";
    // A lane's four threads, and one call waiting that all later ones join.
    EXPECT_LE(tests_run, 5) << "calls that ask for the same ran apart";
    // A lane's four threads and the 64 calls it keeps waiting; the rest at once.
    EXPECT_EQ(results["summarized"], 68);
    EXPECT_EQ(summaries_run, 68);
    EXPECT_EQ(results["too_many"], 300 - 68);
    EXPECT_EQ(results["settled_before_release"], 300 - 68) << "the refusals came at once";
}

// Two saves of the settings sent side by side, round after round: the later one is what stays
// stored, never the earlier one that overtook it.
// Changes sent side by side without waiting, round after round: the later one must be what is
// stored after each round.
constexpr std::string_view kSettingsSavesProbe = R"js(
const results = { refused: 0, undone: 0 };
for (let round = 0; round < 1000; ++round) {
  const saved = await Promise.all([
    call("save_settings", { settings: { min_recording_ms: 300 } }),
    call("save_settings", { settings: { min_recording_ms: 400 } }),
  ]);
  results.refused += saved.filter((answer) => !("ok" in answer)).length;
  if ((await call("get_settings")).ok.min_recording_ms !== 400) ++results.undone;
}
await window.__nolvane.invoke("done", results);
)js";

constexpr std::string_view kNoteSavesProbe = R"js(
const results = { refused: 0, undone: 0 };
const { id } = (await call("create_note", { title: "Draft", body: "" })).ok;
for (let round = 0; round < 1000; ++round) {
  const saved = await Promise.all([
    call("update_note", { id, title: "Draft", body: "typed" }),
    call("update_note", { id, title: "Draft", body: "typed a moment later" }),
  ]);
  results.refused += saved.filter((answer) => !("ok" in answer)).length;
  const [note] = (await call("list_notes", {})).ok;
  if (note.body !== "typed a moment later") ++results.undone;
}
await window.__nolvane.invoke("done", results);
)js";

TEST(CommandsThroughThePageBridge, ChangesAreStoredInTheOrderSent) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    struct Case {
        const char* name;
        std::string_view probe;
    };
    for (const Case& c : {Case{"settings", kSettingsSavesProbe}, Case{"a note", kNoteSavesProbe}}) {
        SCOPED_TRACE(c.name);
        nv::testing::TempDir data;
        auto created = probe_shell(data.path(), c.probe);
        ASSERT_TRUE(created) << created.error();
        os::GtkShell& shell = **created;
        StateFixture fixture({.shell = &shell});

        CallResults results;
        const auto ran = run_until_done(
            shell, [&](const os::CommandCall& call) { return dispatch(fixture.app, call); }, results.all,
            [&](const os::CommandCall& call) { return command_lane(fixture.app, call); });
        ASSERT_TRUE(ran) << ran.error();
        ASSERT_EQ(*ran, 0) << "the page did not finish";
        EXPECT_EQ(results["refused"], 0);
        EXPECT_EQ(results["undone"], 0) << "rounds that ended with the earlier change stored";
    }
}

// A sound server that has stopped answering: the page lists the microphones six times at once
// and then reads the settings. The settings come at once, before any listing ends; each listing
// fails within seconds with the plain reason.
constexpr std::string_view kNoAnswerProbe = R"js(
const results = {};
let listed = 0;
const started = performance.now();
const lists = [];
for (let i = 0; i < 6; ++i) lists.push(call("list_input_devices").then((answer) => { ++listed; return answer; }));
results.get_settings = await call("get_settings");
results.listed_before_settings = listed;
results.lists = await Promise.all(lists);
results.seconds = (performance.now() - started) / 1000;
await window.__nolvane.invoke("done", results);
)js";

TEST(CommandsThroughThePageBridge, ASoundServerThatDoesNotAnswerHoldsUpNoOtherCommand) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    NV_REQUIRE_SERVICE("pulse");
    nv::testing::TempDir data;
    auto created = probe_shell(data.path(), kNoAnswerProbe);
    ASSERT_TRUE(created) << created.error();
    os::GtkShell& shell = **created;
    nv::testing::TempDir sound;
    os::testing::OwnSoundServer server(sound.path());
    ASSERT_TRUE(server.wait_listening()) << "the test's own sound server did not start; see " << server.log();
    const os::testing::ServerAddress address(server.address());
    StateFixture fixture({.shell = &shell, .audio = os::pulse_audio_system()});
    // Connected while it answers, as when the page was first shown.
    ASSERT_TRUE(fixture.call("list_input_devices"));

    server.stop();
    CallResults results;
    const auto ran = run_until_done(
        shell, [&](const os::CommandCall& call) { return dispatch(fixture.app, call); }, results.all,
        [&](const os::CommandCall& call) { return command_lane(fixture.app, call); });
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(*ran, 0) << "the page did not finish";
    EXPECT_EQ(results.ok("get_settings"), nlohmann::json::parse(core::Settings{}.serialize()));
    EXPECT_EQ(results["listed_before_settings"], 0) << "get_settings waited for the sound server";
    ASSERT_EQ(results["lists"].size(), 6u);
    for (const auto& answer : results["lists"]) {
        EXPECT_EQ(answer.value("err", ""), "microphone problem: the sound server does not answer") << answer;
    }
    // libpulse alone waits half a minute for each request.
    EXPECT_LT(results["seconds"].get<double>(), 10.0);
}

}  // namespace
}  // namespace nv::app::commands
