#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "nv/app/app_context.hpp"
#include "nv/app/secrets.hpp"
#include "nv/core/log.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "sim_app.hpp"

namespace nv::app {
namespace {

using testing::SimApp;
using testing::eventually;

// A catalogue with one model of two files, 4 and 8 bytes.
asr::Catalog one_model() {
    asr::ModelEntry entry;
    entry.id = "small";
    entry.name = "Small";
    entry.kind = asr::ModelKind::Llm;  // loading it fails at once, without a native engine
    entry.files = {{"a.bin", "", "", 4}, {"b.bin", "", "", 8}};
    return asr::Catalog({entry});
}

void write_bytes(const std::filesystem::path& path, std::size_t count) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

void store_settings(SimApp& sim, const std::function<void(core::Settings&)>& change) {
    core::Settings settings;
    change(settings);
    ASSERT_TRUE(sim.open_store()->save_settings(settings));
}

void execute(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
}

TEST(Setup, FirstStartBuildsTheDatabaseTheStateTheTrayAndShowsTheWindowEvenWhenHidden) {
    SimApp sim;
    core::LogCapture logs;
    ASSERT_TRUE(sim.setup({"nolvane", "--hidden"}));

    EXPECT_TRUE(std::filesystem::exists(sim.paths.db_path));
    const auto state = sim.state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->settings.get(), core::Settings{});
    EXPECT_EQ(state->db_path, sim.paths.db_path);
    EXPECT_EQ(state->models.root(), sim.paths.models_dir);
    EXPECT_TRUE(state->hotkey.with([](const auto& hotkey) { return hotkey.has_value(); }));
    EXPECT_FALSE(state->hotkey_error.get());
    EXPECT_EQ(state->state.get(), core::DictationState::Idle);
    EXPECT_FALSE(state->api_key.get());
    ASSERT_TRUE(sim.shell.tray());
    EXPECT_EQ(sim.shell.tray()->id, "main-tray");
    // Onboarding is not done, so --hidden does not hide the window.
    EXPECT_TRUE(sim.main_shown());
    EXPECT_EQ(logs.count("startup failed"), 0u);

    // The close rule is attached: a close only hides the main window.
    sim.shell.request_close("main");
    EXPECT_TRUE(sim.shell.window("main"));
    EXPECT_FALSE(sim.main_shown());
}

// The windows' frames, shown while a page is not drawn yet, take the light or dark of the theme
// setting from the start.
TEST(Setup, TheShellDrawsInTheStyleOfTheThemeSetting) {
    SimApp sim;
    store_settings(sim, [](core::Settings& s) { s.theme = core::Theme::Dark; });
    ASSERT_TRUE(sim.setup());
    EXPECT_EQ(sim.shell.color_scheme(), os::ColorScheme::dark);
}

TEST(Setup, StartsHiddenOnlyWithExactlyHiddenAfterOnboarding) {
    struct Case {
        std::vector<std::string> args;
        bool onboarding_done;
        bool shown;
    };
    const Case cases[] = {
        {{"nolvane", "--hidden"}, true, false},
        {{"--hidden", "nolvane"}, true, false},  // the program path is looked at too
        {{"nolvane", "--hidden"}, false, true},
        {{"nolvane"}, true, true},
        {{"nolvane", "--hidden=1"}, true, true},
        {{"nolvane", "--Hidden"}, true, true},
        {{"nolvane", " --hidden"}, true, true},
    };
    for (const Case& c : cases) {
        SimApp sim;
        store_settings(sim, [&](core::Settings& s) { s.onboarding_done = c.onboarding_done; });
        ASSERT_TRUE(sim.setup(c.args));
        EXPECT_EQ(sim.main_shown(), c.shown) << ::testing::PrintToString(c.args) << " " << c.onboarding_done;
    }
}

// Warm-up only for a selected model whose files are all there at their exact sizes.
TEST(Setup, RegistersTheExtraShortcutsOfTheStoredSettings) {
    SimApp sim;
    store_settings(sim, [](core::Settings& s) { s.shortcuts = core::Shortcuts{"Ctrl+Alt+M", "", "Win+Alt+S"}; });
    ASSERT_TRUE(sim.setup());
    EXPECT_EQ(sim.shortcuts->registered(), (std::vector<std::string>{"Control+Alt+M", "Alt+Super+S"}));
}

// A user whose stored chord is a key that types text (alone or with Shift) is let go: the
// default chord is in force, and only the next save replaces what is stored.
TEST(Setup, AStoredDictationChordThatTypesTextGivesWayToTheDefault) {
    for (const core::Chord& chord : {core::Chord{core::Key::ch(U'A')}, core::Chord{core::Key::shift, core::Key::ch(U'A')}}) {
        SimApp sim;
        store_settings(sim, [&](core::Settings& s) {
            s.hotkey = chord;
            s.theme = core::Theme::Dark;
        });
        core::LogCapture logs;
        ASSERT_TRUE(sim.setup());
        core::Settings expected;
        expected.theme = core::Theme::Dark;
        EXPECT_EQ(sim.state()->settings.get(), expected) << chord.to_string();
        // The running hotkey reserves no key, as for Ctrl+Alt; "A" would have taken the letter.
        ASSERT_EQ(sim.keyboard->taps().size(), 1u);
        EXPECT_TRUE(sim.keyboard->taps()[0].droppable.empty()) << chord.to_string();
        const auto warned = logs.find("stored dictation chord types text, using the default");
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(*warned[0].field("chord"), chord.to_string());
        EXPECT_EQ(sim.open_store()->load_settings().value().hotkey, chord);
    }
}

TEST(Setup, WarmsUpOnlyAFullyInstalledSelectedModel) {
    struct Case {
        const char* name;
        std::string model_id;
        std::size_t a_bytes;
        std::size_t b_bytes;
        bool warmed;
    };
    const Case cases[] = {
        {"installed", "small", 4, 8, true},
        {"a file short", "small", 4, 7, false},
        {"a file missing", "small", 4, 0, false},
        {"nothing downloaded", "small", 0, 0, false},
        {"not in the catalogue", "other", 4, 8, false},
    };
    for (const Case& c : cases) {
        SimApp sim;
        store_settings(sim, [&](core::Settings& s) { s.model_id = c.model_id; });
        if (c.a_bytes) write_bytes(sim.paths.models_dir / "small" / "a.bin", c.a_bytes);
        if (c.b_bytes) write_bytes(sim.paths.models_dir / "small" / "b.bin", c.b_bytes);
        core::LogCapture logs;
        ASSERT_TRUE(sim.setup({"nolvane"}, one_model()));
        // The worker handles its commands in order, a warm-up asked for at the start runs on a
        // thread of its own, and a meeting's end waits for a warm-up still running: once a second
        // meeting has started, the first one's end has seen any warm-up through.
        core::DictationHandle& dictation = sim.state()->dictation;
        ASSERT_TRUE(dictation.start_meeting("first")) << c.name;
        ASSERT_TRUE(dictation.stop_meeting()) << c.name;
        ASSERT_TRUE(dictation.start_meeting("second")) << c.name;
        ASSERT_TRUE(dictation.stop_meeting()) << c.name;
        EXPECT_EQ(logs.count("loading speech model"), c.warmed ? 1u : 0u) << c.name;
    }
}

TEST(Setup, EveryFailureOfTheFirstHalfIsLoggedAndEndsTheSetup) {
    struct Case {
        const char* name;
        std::function<void(SimApp&)> prepare;
    };
    const Case cases[] = {
        {"the database is no database",
         [](SimApp& sim) { write_bytes(sim.paths.db_path, 4096); }},
        {"the settings cannot be read",
         [](SimApp& sim) { execute(sim.paths.db_path, "DROP TABLE settings"); }},
        {"the stale meetings cannot be closed",
         [](SimApp& sim) { execute(sim.paths.db_path, "DROP TABLE meeting_segments; DROP TABLE meetings"); }},
        {"the dictionary cannot be read",
         [](SimApp& sim) { execute(sim.paths.db_path, "DROP TABLE dictionary"); }},
        {"the snippets cannot be read",
         [](SimApp& sim) { execute(sim.paths.db_path, "DROP TABLE snippets"); }},
    };
    for (const Case& c : cases) {
        SimApp sim;
        (void)sim.open_store();
        c.prepare(sim);
        core::LogCapture logs;
        const auto result = sim.setup();
        ASSERT_FALSE(result) << c.name;
        const auto failed = logs.find("startup failed");
        ASSERT_EQ(failed.size(), 1u) << c.name;
        EXPECT_EQ(failed[0].target, "nolvane_lib");
        EXPECT_EQ(failed[0].level, core::Level::Error);
        // The reason names the file.
        EXPECT_TRUE(failed[0].field("error")->starts_with("storage problem: " + sim.paths.db_path.string() + ": "))
            << *failed[0].field("error");
        // What the user is told says what to do with it, after the reason.
        EXPECT_EQ(result.error(),
                  *failed[0].field("error") + "\n\nNolvane keeps its data in the file " + sim.paths.db_path.string() +
                      ", which it cannot use. Move that file out of its folder (with nolvane.db-wal and "
                      "nolvane.db-shm, if they are beside it) and start Nolvane again: it then starts with empty "
                      "data, as on its first start. Your downloaded speech models stay, and the moved file keeps "
                      "what it holds.")
            << c.name;
        // Nothing of the second half happened.
        EXPECT_FALSE(sim.state()) << c.name;
        EXPECT_FALSE(sim.shell.tray());
        EXPECT_FALSE(sim.main_shown());
    }
}

// The folder made unwritable while it lives: by its permission bits, or for root, whom they do
// not bind, by the file system's immutable flag (which binds root too), where it can be set.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const std::filesystem::path& folder) : folder_(folder) {
        if (::geteuid() != 0) {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
            held_ = true;
            return;
        }
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags |= FS_IMMUTABLE_FL;
        held_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~UnwritableFolder() {
        if (fd_ >= 0) {
            int flags = 0;
            if (held_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd_);
        } else if (held_) {
            std::filesystem::permissions(folder_, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    bool held() const { return held_; }

private:
    std::filesystem::path folder_;
    int fd_ = -1;
    bool held_ = false;
};

// A data folder that cannot be written, holding a database file that can, stops the start with
// the folder named and the way out that works; the advice to move the database file aside, which
// would only hide the user's data, is for a file that cannot be used.
TEST(Setup, ADataFolderThatCannotBeWrittenIsNamedAndItsDatabaseLeftAlone) {
    SimApp sim;
    store_settings(sim, [](core::Settings& s) { s.onboarding_done = true; });
    const std::string before = nv::testing::read_file(sim.paths.db_path);
    const UnwritableFolder unwritable(sim.paths.data_dir);
    if (!unwritable.held()) {
        GTEST_SKIP() << "cannot make a folder unwritable for root here: the file system of " << sim.paths.data_dir
                     << " takes no immutable flag";
    }
    core::LogCapture logs;
    const auto result = sim.setup();
    ASSERT_FALSE(result);
    const std::string folder = sim.paths.data_dir.string();
    EXPECT_TRUE(result.error().starts_with("Nolvane cannot write in its data folder, " + folder +
                                           ", so it cannot start. Your data in it is untouched. Give your user write "
                                           "access to that folder (for example with: chmod u+w \"" +
                                           folder + "\") and start Nolvane again.\n\nThe system says: "))
        << result.error();
    EXPECT_EQ(result.error().find("Move that file"), std::string::npos) << result.error();
    const auto failed = logs.find("startup failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(*failed[0].field("error"), result.error());
    EXPECT_FALSE(sim.state());
    EXPECT_FALSE(sim.main_shown());
    EXPECT_EQ(nv::testing::read_file(sim.paths.db_path), before) << "the database is as it was";
}

// Damaged data never keeps the user out of the application, and never goes unmentioned: the log
// says it, and the state holds what the main window tells.
TEST(Setup, DamagedDataIsLoggedAndTheStartGoesOn) {
    struct Case {
        const char* name;
        std::function<void(SimApp&)> damage;
        const char* logged;
        bool settings_reset;
        std::optional<std::string> database_damage;
    };
    const Case cases[] = {
        {"settings that are not UTF-8",
         [](SimApp& sim) {
             store_settings(sim, [](core::Settings& s) { s.model_id = "lost"; });
             execute(sim.paths.db_path, "UPDATE settings SET value = CAST(X'7B22FF' AS TEXT)");
         },
         "stored settings unreadable, using defaults", true, std::nullopt},
        {"a dictionary entry that is not UTF-8",
         [](SimApp& sim) {
             execute(sim.paths.db_path, "INSERT INTO dictionary (heard, written) VALUES "
                                        "(CAST(X'FF' AS TEXT), 'x'), ('nolvane', 'Nolvane')");
         },
         "dictionary entry unreadable, skipped", false, std::nullopt},
        {"a table dropped", [](SimApp& sim) { execute(sim.paths.db_path, "DROP TABLE note_versions"); },
         "database check failed", false, "no table note_versions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimApp sim;
        (void)sim.open_store();
        c.damage(sim);
        core::LogCapture logs;
        const auto result = sim.setup();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(sim.main_shown());
        EXPECT_EQ(logs.count(c.logged), 1u);
        const auto state = sim.state();
        EXPECT_EQ(state->settings.get(), core::Settings{});
        EXPECT_EQ(state->settings_reset.has_value(), c.settings_reset);
        if (c.settings_reset) {
            const std::filesystem::path copy = *state->settings_reset->copy;
            EXPECT_EQ(copy.parent_path(), sim.paths.db_path.parent_path());
            EXPECT_EQ(nv::testing::read_file(copy), "{\"\xFF");
        }
        if (c.database_damage) {
            const auto failed = logs.find(c.logged);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].level, core::Level::Error);
            EXPECT_EQ(failed[0].target, "nolvane_lib::bootstrap");
            EXPECT_EQ(*failed[0].field("file"), sim.paths.db_path.string());
            EXPECT_EQ(*failed[0].field("error"), *c.database_damage);
            EXPECT_EQ(state->database_damage, (DatabaseDamage{sim.paths.db_path, *c.database_damage}));
        } else {
            EXPECT_EQ(logs.count("database check failed"), 0u);
            EXPECT_FALSE(state->database_damage);
        }
    }
}

TEST(Setup, ATrayThatCannotBeBuiltEndsTheSetupWithoutTheStartupLine) {
    SimApp sim;
    ASSERT_TRUE(sim.shell.create_tray({}, {}, {}));  // the shell then refuses a second one
    core::LogCapture logs;
    const auto result = sim.setup();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the tray icon exists already");
    EXPECT_EQ(logs.count("startup failed"), 0u);
}

TEST(Setup, AHotkeyThatCannotStartIsAWarningAndItsTextStaysForThePermissionStatus) {
    struct Case {
        const char* name;
        bool x_display;
        const char* wayland_display;
        std::string error;
    };
    const Case cases[] = {
        {"tap refused", true, nullptr,
         "hotkey problem: the X server does not let Nolvane watch the keyboard (XInput 2.2 raw key events)"},
        {"no X display", false, nullptr, "hotkey problem: no X display to watch the keyboard on"},
        {"Wayland without Xwayland", false, "wayland-0",
         "hotkey problem: no X display to watch the keyboard on: in a Wayland session the hotkey works through "
         "Xwayland and hears only X applications"},
    };
    for (const Case& c : cases) {
        SimApp sim(c.x_display);
        sim.keyboard->refuse_taps(true);
        if (c.wayland_display) setenv("WAYLAND_DISPLAY", c.wayland_display, 1);
        core::LogCapture logs;
        const auto result = sim.setup();
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_TRUE(result) << c.name;
        const auto state = sim.state();
        EXPECT_FALSE(state->hotkey.with([](const auto& hotkey) { return hotkey.has_value(); }));
        EXPECT_EQ(state->hotkey_error.get(), c.error);
        const auto warned = logs.find("global hotkey unavailable");
        ASSERT_EQ(warned.size(), 1u) << c.name;
        EXPECT_EQ(warned[0].target, "nolvane_lib::bootstrap");
        EXPECT_EQ(*warned[0].field("error"), c.error);
    }
}

TEST(Setup, AsksForKeyboardMonitoringOnlyWhenItIsNotAllowed) {
    for (const bool allowed : {true, false}) {
        SimApp sim;
        sim.accessibility->set_listen_event_access(allowed);
        ASSERT_TRUE(sim.setup());
        const auto asked = sim.accessibility->questions();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "request_listen_event_access"), allowed ? 0 : 1);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "is_process_trusted"), 2);  // the grants' check, then ours
    }
}

TEST(Setup, RemovesTheLegacyKeychainEntryAndPutsTheStoredKeyIntoThePlan) {
    SimApp sim;
    store_settings(sim, [](core::Settings& s) {
        s.processing = core::Processing::Hybrid;
        s.cloud.base_url = "https://example.test/v1";
    });
    sim.keychain->set_entry(std::string(kIdentifier), std::string(secrets::kLegacyAccount), "old");
    sim.keychain->set_entry(std::string(kIdentifier), std::string(secrets::kAccount), "sk-stored");
    ASSERT_TRUE(sim.setup());

    EXPECT_FALSE(sim.keychain->entry(kIdentifier, secrets::kLegacyAccount));
    const auto state = sim.state();
    EXPECT_EQ(state->api_key.get(), "sk-stored");
    const auto [processing, base_url] = state->plan->read([](const cloud::Plan& plan) {
        return std::pair(plan.processing, plan.client ? plan.client->base_url() : std::string("none"));
    });
    EXPECT_EQ(processing, core::Processing::Hybrid);
    EXPECT_EQ(base_url, "https://example.test/v1");
}

// Without a keychain the legacy entry's removal says nothing; only the key that cannot be read
// is worth a warning.
TEST(Setup, AStartWithoutAKeychainWarnsOnlyOfTheUnreadableKey) {
    SimApp sim;
    sim.keychain->fail("remove", "no keychain");
    sim.keychain->fail("read", "no keychain");
    core::LogCapture logs;
    ASSERT_TRUE(sim.setup());
    EXPECT_FALSE(sim.state()->api_key.get());
    std::vector<std::string> ours;
    for (const auto& record : logs.records()) {
        if (record.target.starts_with("nolvane_lib")) ours.push_back(record.message);
    }
    EXPECT_EQ(ours, std::vector<std::string>{"cannot read the stored API key"});
    EXPECT_EQ(sim.keychain->calls(), (std::vector<std::string>{"remove com.brellwick.nolvane phone-link-key",
                                                               "read com.brellwick.nolvane online-api-key"}));
}

// The state is stored before the bridges start, so a chord held right after the setup goes
// from the keyboard through the hotkey bridge to the worker, and the worker's answer through
// the event bridge to the pages and then the pill.
TEST(Setup, AHeldChordReachesTheWorkerAndItsEventsReachThePagesAndThePill) {
    SimApp sim;
    ASSERT_TRUE(sim.setup());
    const auto has = [&](const std::string& payload) {
        return [&sim, payload] {
            const auto events = sim.core_events();
            return std::find(events.begin(), events.end(), payload) != events.end();
        };
    };
    EXPECT_TRUE(sim.keyboard->inject({os::EventType::FlagsChanged, 0, hotkey::kFlagControl, 0, {}}));
    EXPECT_TRUE(sim.keyboard->inject({os::EventType::FlagsChanged, 0, hotkey::kFlagControl | hotkey::kFlagAlternate, 0, {}}));
    ASSERT_TRUE(eventually(has(R"({"type":"state","state":"recording"})")));
    EXPECT_TRUE(eventually([&] { return sim.state()->state.get() == core::DictationState::Recording; }));
    EXPECT_TRUE(sim.keyboard->inject({os::EventType::FlagsChanged, 0, 0, 0, {}}));
    ASSERT_TRUE(eventually(has(R"({"type":"state","state":"idle"})")));

    ASSERT_TRUE(eventually([&] { return sim.pill_seen->events().size() == sim.core_events().size(); }));
    const auto pages = sim.core_events();
    const auto pill = sim.pill_seen->events();
    for (std::size_t i = 0; i < pill.size(); ++i) EXPECT_EQ(core::to_json(pill[i]), pages[i]);
}

}  // namespace
}  // namespace nv::app
