// The whole road on a desktop, through the real program: the chord held on a keyboard that X
// takes for a person's, speech played into the sound server's microphone, the words pasted into
// a focused text entry of another program, the history row stored, and the worker's events
// reaching a page. Then meetings: the recorder badge, the computer's audio recorded as the other
// people where there is an output to record, and a meeting ended as "Stop" ends it when the
// program quits. The speech model is a tiny generated one that always says the same phrase.

#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "asr_fixtures.hpp"
#include "desktop_testing.hpp"
#include "nv/store/store.hpp"
#include "sound_server.hpp"
#include "support/app_process.hpp"
#include "support/tray_host.hpp"

namespace nv::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Undoes encodeURIComponent.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// What the probe page reported under this name, in order.
std::vector<std::string> reports(const AppHome& home, const std::string& what) {
    const std::string log = home.log_text();
    const std::regex pattern("probe\\.invalid/" + what + "\\?([^\\s\"]*)");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.push_back(percent_decoded((*it)[1].str()));
    }
    return found;
}

// The first log line with this message, or an empty text.
std::string log_line(const AppHome& home, std::string_view message) {
    std::istringstream lines(home.log_text());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(message) != std::string::npos) return line;
    }
    return {};
}

// Presses the keys in order and lets them go in the opposite order.
void chord(const std::vector<std::string>& keys) {
    for (const auto& k : keys) key(k, true);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) key(*k, false);
}

class ApplicationRoad : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_SERVICE("x11");
        NV_REQUIRE_SERVICE("dbus");
        NV_REQUIRE_SERVICE("pulse");
    }

    // A data folder with the tiny model installed and selected, the onboarding done, and a
    // catalogue that lists the model.
    void prepare(const std::string& said, const std::function<void(core::Settings&)>& change = {}) {
        const fs::path models = home.data_dir() / "models";
        ASSERT_TRUE(asr::testing::generate_model(models / "tiny", "moonshine", said))
            << "the model generator failed (python3-onnx and python3-numpy come with scripts/setup)";
        const auto entry = asr::testing::installed_entry(
            models, "tiny", "Tiny", asr::ModelKind::Moonshine, false,
            {"cached_decode.int8.onnx", "encode.int8.onnx", "preprocess.onnx", "tokens.txt", "uncached_decode.int8.onnx"});
        nlohmann::json files = nlohmann::json::array();
        for (const auto& file : entry.files) {
            files.push_back({{"name", file.name}, {"url", file.url}, {"sha256", file.sha256}, {"size", file.size}});
        }
        const nlohmann::json manifest = {
            {"version", 1},
            {"models", {{{"id", entry.id}, {"name", entry.name}, {"kind", "moonshine"}, {"multilingual", false},
                         {"languages", entry.languages}, {"size_mb", 1}, {"speed", "fast"}, {"quality", "test"},
                         {"license", "test"}, {"files", files}}}}};
        nv::testing::write_file(home.root() / "catalog.json", manifest.dump());

        auto store = store::Store::open(home.data_dir() / "nolvane.db");
        ASSERT_TRUE(store);
        core::Settings settings;
        settings.model_id = "tiny";
        settings.onboarding_done = true;
        if (change) change(settings);
        ASSERT_TRUE((*store)->save_settings(settings));
    }

    // The program with the probe page, in the home's environment with `changes` on top.
    std::unique_ptr<AppProcess> start(const std::string& probe, const std::map<std::string, std::string>& changes = {}) {
        auto env = home.environment();
        for (const auto& [name, value] : changes) env[name] = value;
        env["NOLVANE_TEST_CATALOG"] = (home.root() / "catalog.json").string();
        env["NOLVANE_TEST_PROBE"] = probe;
        auto process = std::make_unique<AppProcess>(application(), std::vector<std::string>{"--hidden"}, env);
        EXPECT_TRUE(eventually([&] { return !reports(home, "listening").empty() || !process->running(); }, 60s))
            << "the probe page never listened\n" << home.log_text();
        EXPECT_TRUE(process->running()) << process->error_output() << home.log_text();
        return process;
    }

    // Presses the meeting shortcut; whether the log then says `logged` within `limit`.
    bool meeting_shortcut(std::string_view logged, std::chrono::seconds limit) {
        chord({"Control_L", "Shift_L", "m"});
        return eventually([&] { return !log_line(home, logged).empty(); }, limit);
    }

    // The meetings stored, newest first; none when the store cannot be read.
    std::vector<store::Meeting> stored_meetings() const {
        auto store = store::Store::open(home.data_dir() / "nolvane.db");
        if (!store) return {};
        return (*store)->meetings().value_or(std::vector<store::Meeting>{});
    }

    // Starts a meeting with the shortcut, speaks into the microphone and ends the program with
    // `quit` at once: the meeting is ended as "Stop" ends it, its last phrase recognised and
    // stored, and the program exits with 0.
    void quit_during_a_meeting(const std::function<void(AppProcess&)>& quit) {
        prepare("we meet today");
        const auto app = start("dictation");
        ASSERT_TRUE(eventually([&] { return home.log_text().find("speech model ready") != std::string::npos; }, 60s))
            << home.log_text();
        const fs::path speech = home.root() / "speech.wav";
        ASSERT_EQ(nv::testing::run_program({"espeak-ng", "-w", speech.string(), "so that is where we are today"}), 0);

        ASSERT_TRUE(meeting_shortcut("meeting recording started", 10s))
            << "the shortcut did not start a meeting\n" << home.log_text();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(nv::testing::run_program({"paplay", "--latency-msec=20",
                                            "--device=" + std::string(std::getenv("NOLVANE_TEST_MIC_SINK")),
                                            speech.string()}),
                  0);
        const auto recorded = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        quit(*app);
        EXPECT_EQ(app->wait(30s), std::optional<int>(0)) << app->error_output() << home.log_text();
        EXPECT_EQ(log_line(home, "did not end in time"), "") << home.log_text();

        auto store = store::Store::open(home.data_dir() / "nolvane.db");
        ASSERT_TRUE(store);
        const auto meetings = (*store)->meetings();
        ASSERT_TRUE(meetings);
        ASSERT_EQ(meetings->size(), 1u);
        const store::Meeting& meeting = meetings->front();
        EXPECT_EQ(meeting.status, store::MeetingStatus::Done) << "closed before the program ended";
        EXPECT_EQ(meeting.title, "Meeting") << "the title the shortcut gives, which Stop keeps";
        // As long as it recorded, not until its last phrase began.
        EXPECT_GE(meeting.duration_ms, static_cast<std::uint64_t>(recorded.count()));
        const auto phrases = (*store)->meeting_segments(meeting.id);
        ASSERT_TRUE(phrases);
        ASSERT_FALSE(phrases->empty()) << "what was said last is lost\n" << home.log_text();
        for (const auto& phrase : *phrases) {
            EXPECT_EQ(phrase.speaker, std::optional<std::string>("You"));
            EXPECT_NE(phrase.text.find("meet"), std::string::npos) << phrase.text;
        }
    }

    AppHome home;
};

// How the user works the dictation chord, Ctrl+Alt: held while speaking, or pressed to start
// and pressed again to stop; either way its keys come up one after the other, in this order,
// while the program is already pasting.
struct ChordUse {
    const char* name;
    core::HotkeyMode mode;
    std::array<const char*, 2> let_go;
};

void PrintTo(const ChordUse& use, std::ostream* out) { *out << use.name; }

class ApplicationRoadByChord : public ApplicationRoad, public ::testing::WithParamInterface<ChordUse> {};

TEST_P(ApplicationRoadByChord, TheSpokenWordsReachTheFocusedEntry) {
    const ChordUse& use = GetParam();
    prepare("um hello from the application full stop", [&](core::Settings& s) { s.hotkey_mode = use.mode; });
    auto window = os::testing::EntryWindow::open();
    auto keyboard = os::testing::RealKeyboard::open();
    ASSERT_TRUE(window && keyboard);
    window->set_clipboard_text("what the user copied");
    const auto app = start("dictation");
    // The selected, installed model is loaded at start.
    ASSERT_TRUE(eventually([&] { return home.log_text().find("speech model ready") != std::string::npos; }, 60s))
        << home.log_text();
    const auto reached = [&](std::string_view wanted) {
        const auto states = reports(home, "state");
        return std::any_of(states.begin(), states.end(),
                           [&](const std::string& state) { return state.find(wanted) != std::string::npos; });
    };

    const fs::path speech = home.root() / "speech.wav";
    ASSERT_EQ(nv::testing::run_program({"espeak-ng", "-w", speech.string(), "hello, this is a short dictation for the test"}), 0);
    keyboard->press("LCTL");
    keyboard->press("LALT");
    ASSERT_TRUE(eventually([&] { return reached("recording"); }, 10s))
        << "the chord did not start a recording\n" << home.log_text();
    const bool toggle = use.mode == core::HotkeyMode::Toggle;
    if (toggle) {
        keyboard->release(use.let_go[0]);
        keyboard->release(use.let_go[1]);
    }
    ASSERT_EQ(nv::testing::run_program({"paplay", "--latency-msec=20",
                                        "--device=" + std::string(std::getenv("NOLVANE_TEST_MIC_SINK")), speech.string()}),
              0);
    if (toggle) {
        keyboard->press("LCTL");
        keyboard->press("LALT");
    } else {
        keyboard->release(use.let_go[0]);
    }
    // The program is pasting while the user still holds a key or two; they come up a moment later.
    ASSERT_TRUE(eventually([&] { return reached("inserting"); }, 60s)) << home.log_text();
    if (toggle) {
        keyboard->release(use.let_go[0]);
        std::this_thread::sleep_for(100ms);
    }
    keyboard->release(use.let_go[1]);

    EXPECT_TRUE(window->wait_for_text([](const std::string& text) { return text == "Hello from the application."; }, 60s))
        << window->text() << "\n" << home.log_text();
    ASSERT_TRUE(eventually([&] { return !reports(home, "done").empty(); }, 10s)) << home.log_text();
    const auto done = nlohmann::json::parse(reports(home, "done").front());
    EXPECT_EQ(done["chars"], 27);  // with the trailing space
    EXPECT_EQ(done["outcome"], nlohmann::json({{"kind", "pasted"}}));

    auto store = store::Store::open(home.data_dir() / "nolvane.db");
    ASSERT_TRUE(store);
    const auto history = (*store)->history(std::nullopt, 10);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front().text, "Hello from the application.");
    EXPECT_EQ(history->front().model_id, "tiny");
    EXPECT_TRUE(eventually([&] { return window->clipboard_text() == "what the user copied"; }, 10s));
}

INSTANTIATE_TEST_SUITE_P(
    Chords, ApplicationRoadByChord,
    ::testing::Values(ChordUse{"HeldCtrlLetGoFirst", core::HotkeyMode::Hold, {"LCTL", "LALT"}},
                      ChordUse{"HeldAltLetGoFirst", core::HotkeyMode::Hold, {"LALT", "LCTL"}},
                      ChordUse{"PressedToStartAndStop", core::HotkeyMode::Toggle, {"LCTL", "LALT"}}),
    [](const ::testing::TestParamInfo<ChordUse>& use) { return std::string(use.param.name); });

// In "Press to start and stop" the chord is let go while the recording runs; Esc still cancels it.
TEST_F(ApplicationRoad, EscCancelsARecordingStartedAndLetGoInToggleMode) {
    prepare("never written", [](core::Settings& s) { s.hotkey_mode = core::HotkeyMode::Toggle; });
    auto keyboard = os::testing::RealKeyboard::open();
    ASSERT_TRUE(keyboard);
    const auto app = start("dictation");
    ASSERT_TRUE(eventually([&] { return home.log_text().find("speech model ready") != std::string::npos; }, 60s))
        << home.log_text();
    const auto reported = [&](std::string_view wanted) {
        const auto states = reports(home, "state");
        return std::any_of(states.begin(), states.end(),
                           [&](const std::string& state) { return state.find(wanted) != std::string::npos; });
    };

    keyboard->press("LCTL");
    keyboard->press("LALT");
    keyboard->release("LALT");
    keyboard->release("LCTL");
    ASSERT_TRUE(eventually([&] { return reported("recording"); }, 10s))
        << "the chord did not start a recording\n" << home.log_text();
    keyboard->tap("ESC");
    EXPECT_TRUE(eventually([&] { return reported("idle"); }, 10s)) << "Esc did not cancel\n" << home.log_text();
    EXPECT_FALSE(reported("transcribing"));
    EXPECT_TRUE(reports(home, "done").empty());
}

TEST_F(ApplicationRoad, AMeetingShowsTheRecorderBadgeUntilItEnds) {
    prepare("we meet today");
    const auto app = start("meeting");
    std::optional<WindowId> badge;
    ASSERT_TRUE(eventually([&] { return (badge = find_window(app->pid(), "recorder")) || !reports(home, "meeting-error").empty(); }, 30s))
        << home.log_text();
    if (!badge) FAIL() << "the meeting did not start: " << reports(home, "meeting-error").front();
    EXPECT_TRUE(eventually([&] { return viewable(*badge); }, 10s));
    EXPECT_TRUE(eventually([&] { return !find_window(app->pid(), "recorder"); }, 30s)) << "the badge stayed";
    EXPECT_FALSE(reports(home, "meeting").empty());

    // The page's meeting was stored and closed.
    const auto meetings = stored_meetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings.front().title, "Probe");
    EXPECT_EQ(meetings.front().status, store::MeetingStatus::Done);
}

TEST_F(ApplicationRoad, AMeetingRecordsWhatTheComputerPlaysAsTheOtherPeople) {
    prepare("we meet today");
    const auto app = start("dictation");
    ASSERT_TRUE(eventually([&] { return home.log_text().find("speech model ready") != std::string::npos; }, 60s))
        << home.log_text();

    // The meeting shortcut starts and stops it; the other people are on by default.
    ASSERT_TRUE(meeting_shortcut("meeting recording started", 10s))
        << "the shortcut did not start a meeting\n" << home.log_text();
    EXPECT_NE(log_line(home, "meeting recording started").find("computer_audio=true"), std::string::npos)
        << home.log_text();

    // A call heard through the computer's default output.
    const fs::path speech = home.root() / "call.wav";
    ASSERT_EQ(nv::testing::run_program({"espeak-ng", "-w", speech.string(), "hello, can everyone hear me in the call"}), 0);
    ASSERT_EQ(nv::testing::run_program({"paplay", "--latency-msec=20", "--device=speakers", speech.string()}), 0);
    const auto phrases = [&] {
        auto store = store::Store::open(home.data_dir() / "nolvane.db");
        if (!store) return std::vector<store::MeetingSegment>{};
        const auto meetings = (*store)->meetings();
        if (!meetings || meetings->empty()) return std::vector<store::MeetingSegment>{};
        return (*store)->meeting_segments(meetings->front().id).value_or(std::vector<store::MeetingSegment>{});
    };
    ASSERT_TRUE(eventually([&] { return !phrases().empty(); }, 60s)) << "no phrase was stored\n" << home.log_text();

    ASSERT_TRUE(meeting_shortcut("meeting recording ended", 30s)) << home.log_text();
    const auto stored = phrases();
    ASSERT_FALSE(stored.empty());
    for (const auto& phrase : stored) {
        EXPECT_EQ(phrase.speaker, std::optional<std::string>("Others")) << phrase.text;
        EXPECT_NE(phrase.text.find("meet"), std::string::npos) << phrase.text;
    }
}

TEST_F(ApplicationRoad, AMeetingOnADesktopWithNothingToPlayThroughRecordsTheMicrophoneAlone) {
    // A sound server of this test's own with a microphone and no output at all.
    const os::testing::OwnSoundServer sound(home.root() / "sound", "load-module module-null-source source_name=mic\n"
                                                                   "set-default-source mic\n");
    ASSERT_TRUE(sound.wait_listening()) << "the test's sound server did not start; see " << sound.log();

    prepare("we meet today");
    const auto app = start("dictation", {{"PULSE_SERVER", sound.address()}});

    ASSERT_TRUE(meeting_shortcut("meeting recording started", 10s))
        << "the shortcut did not start a meeting\n" << home.log_text();
    const std::string warning = log_line(home, "computer audio is not available; recording the microphone only");
    EXPECT_NE(warning.find("computer audio not found: no default output device"), std::string::npos)
        << home.log_text();
    EXPECT_EQ(warning.find("microphone problem"), std::string::npos) << warning;
    EXPECT_NE(log_line(home, "meeting recording started").find("computer_audio=false"), std::string::npos);
    // The pages are told while it records.
    ASSERT_TRUE(eventually([&] { return !reports(home, "progress").empty(); }, 10s)) << home.log_text();
    EXPECT_EQ(nlohmann::json::parse(reports(home, "progress").front())["computer_audio_missing"],
              "computer audio not found: no default output device");
    ASSERT_TRUE(meeting_shortcut("meeting recording ended", 30s)) << home.log_text();
    EXPECT_EQ(log_line(home, "meeting audio failed"), "");

    const auto meetings = stored_meetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings.front().status, store::MeetingStatus::Done);
}

// The output whose audio is recorded as the other people goes away mid-meeting (headphones
// unplugged): the meeting goes on with the microphone, and the stored meeting says from when the
// other people are missing.
TEST_F(ApplicationRoad, ComputerAudioThatStopsMidMeetingIsStoredAsMissingFromThenOn) {
    // Of this test's own, so that no other test loses its output.
    const os::testing::OwnSoundServer sound(home.root() / "sound", "load-module module-null-source source_name=mic\n"
                                                                   "set-default-source mic\n"
                                                                   "load-module module-null-sink sink_name=speakers\n"
                                                                   "set-default-sink speakers\n");
    ASSERT_TRUE(sound.wait_listening()) << "the test's sound server did not start; see " << sound.log();

    prepare("we meet today");
    const auto app = start("dictation", {{"PULSE_SERVER", sound.address()}});
    ASSERT_TRUE(meeting_shortcut("meeting recording started", 10s))
        << "the shortcut did not start a meeting\n" << home.log_text();
    ASSERT_NE(log_line(home, "meeting recording started").find("computer_audio=true"), std::string::npos)
        << home.log_text();

    ASSERT_EQ(nv::testing::run_program({"pactl", "--server=" + sound.address(), "unload-module", "module-null-sink"}),
              0);
    ASSERT_TRUE(eventually([&] { return !log_line(home, "computer audio stopped").empty(); }, 10s))
        << home.log_text();
    EXPECT_NE(log_line(home, "computer audio stopped").find("the computer's audio stopped: "), std::string::npos)
        << home.log_text();

    ASSERT_TRUE(meeting_shortcut("meeting recording ended", 30s)) << home.log_text();
    EXPECT_EQ(log_line(home, "meeting audio failed"), "") << "the microphone went on";
    const auto meetings = stored_meetings();
    ASSERT_EQ(meetings.size(), 1u);
    const store::Meeting& meeting = meetings.front();
    EXPECT_EQ(meeting.status, store::MeetingStatus::Done);
    ASSERT_TRUE(meeting.computer_audio_missing_from_ms);
    EXPECT_LE(*meeting.computer_audio_missing_from_ms, meeting.duration_ms);
}

// The desktop ends the session with SIGTERM at logout.
TEST_F(ApplicationRoad, TheEndOfTheSessionEndsARunningMeetingAsStopDoes) {
    quit_during_a_meeting([](AppProcess& app) { ASSERT_EQ(::kill(app.pid(), SIGTERM), 0); });
}

TEST_F(ApplicationRoad, QuitInTheTrayEndsARunningMeetingAsStopDoes) {
    auto host = TrayHost::start();
    if (!host) GTEST_SKIP() << "another tray host owns the watcher's name on this bus";
    quit_during_a_meeting([&](AppProcess&) {
        ASSERT_TRUE(host->wait_for_item(30s)) << home.log_text();
        ASSERT_TRUE(host->click("Quit"));
    });
}

}  // namespace
}  // namespace nv::app::testing
