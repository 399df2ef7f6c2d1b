// The application as its user meets it: the real program on a real (virtual) display.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "app_process.hpp"
#include "nv/store/store.hpp"
#include "page_reader.hpp"
#include "private_bus.hpp"
#include "settings_portal.hpp"
#include "tray_host.hpp"

namespace nv::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nv::testing::has_service;

#define REQUIRE_DESKTOP()                                              \
    if (!has_service("x11") || !has_service("dbus"))                   \
    GTEST_SKIP() << "needs an X display and a session bus: run it under scripts/with-services"

// The dialog of a start that failed, once it is on screen.
std::optional<WindowId> failure_dialog(const AppProcess& app) {
    std::optional<WindowId> dialog;
    eventually([&] { return (dialog = find_titled_window(app.pid(), "Nolvane cannot start")) && viewable(*dialog); },
               30s);
    return dialog && viewable(*dialog) ? dialog : std::nullopt;
}

// What the application shows, read through the accessibility bus, once it holds `wanted`; else
// the last text read.
std::string accessible_text_holding(const AppProcess& app, std::string_view wanted) {
    std::unique_ptr<PageReader> reader;
    std::string text;
    eventually(
        [&] {
            if (!reader) reader = PageReader::find(app.pid());
            return reader && (text = reader->text()).find(wanted) != std::string::npos;
        },
        30s);
    return text;
}

TEST(Application, ShowsItsPageHidesOnCloseAndComesForwardOnASecondLaunch) {
    REQUIRE_DESKTOP();
    AppHome home;
    AppProcess app(application(), {}, home.environment());
    std::optional<WindowId> main;
    ASSERT_TRUE(eventually([&] { return (main = find_window(app.pid(), "main")) && viewable(*main); }, 30s))
        << app.error_output() << home.log_text() << " found=" << main.has_value();

    // The page is drawn from the embedded files: more than the blank background.
    std::optional<Capture> shot;
    ASSERT_TRUE(eventually([&] { return (shot = capture(*main)) && shot->distinct_colours() > 2; }, 30s));
    shot->save(artefact("main-window.png"));
    EXPECT_EQ(shot->width, 1120);
    EXPECT_EQ(shot->height, 780);
    EXPECT_NE(home.log_text().find("info nolvane_lib: starting Nolvane version=0.4.0"), std::string::npos)
        << home.log_text();

    request_close(*main);
    ASSERT_TRUE(eventually([&] { return !viewable(*main); }, 10s)) << "closing hides the window";
    EXPECT_TRUE(app.running()) << "the application stays in the tray";

    AppProcess second(application(), {"--hidden"}, home.environment());
    EXPECT_EQ(second.wait(15s), 0) << second.error_output();
    EXPECT_TRUE(eventually([&] { return viewable(*main); }, 10s)) << "the running instance comes forward";
    EXPECT_TRUE(app.running());
}

// From the moment it comes into sight the window shows its page, or on a busy computer the
// application's frame: never black nor the screen under it, at the start and when it comes back,
// with a window manager and without one. It comes where it stays: in the middle of the screen at
// first, where it was when it comes back, with no frame of the window manager's around it.
TEST(Application, TheWindowComesIntoSightDrawnWhereItStays) {
    REQUIRE_DESKTOP();
    const bool has_window_manager = fs::exists(WindowManager::kProgram);
    for (const bool managed : {false, true}) {
        if (managed && !has_window_manager) continue;
        SCOPED_TRACE(managed ? "under a window manager" : "without a window manager");
        const std::string suffix = managed ? "-managed" : "";
        AppHome home;
        std::optional<WindowManager> window_manager;
        if (managed) {
            ASSERT_TRUE(window_manager.emplace(home).running()) << "openbox did not start";
        }
        // The page's background, or the frame's, in the light style or the dark one.
        const auto drawn = [](const FirstSight::Seen& seen) {
            const std::uint32_t corner = seen.pixels.at(2, 2);
            return (corner == 0xFFFFFF || corner == 0x1A1A1A) && seen.pixels.distinct_colours() > 8;
        };

        FirstSight sight;
        AppProcess app(application(), {}, home.environment());
        const auto first = sight.wait(app.pid(), "main", 30s);
        ASSERT_TRUE(first) << app.error_output() << home.log_text();
        first->pixels.save(artefact("main-window-first-sight" + suffix + ".png"));
        EXPECT_TRUE(drawn(*first)) << "see main-window-first-sight" << suffix << ".png";
        EXPECT_EQ(first->position, std::make_pair((first->screen.first - first->pixels.width) / 2,
                                                  (first->screen.second - first->pixels.height) / 2));
        EXPECT_FALSE(first->framed);

        const auto main = find_window(app.pid(), "main");
        ASSERT_TRUE(main);
        request_close(*main);
        ASSERT_TRUE(eventually([&] { return !viewable(*main); }, 10s));
        FirstSight again;
        AppProcess second(application(), {}, home.environment());
        const auto back = again.wait(app.pid(), "main", 30s);
        EXPECT_EQ(second.wait(15s), 0);
        ASSERT_TRUE(back);
        back->pixels.save(artefact("main-window-back" + suffix + ".png"));
        EXPECT_TRUE(drawn(*back)) << "see main-window-back" << suffix << ".png";
        EXPECT_EQ(back->position, first->position);
        EXPECT_FALSE(back->framed);
    }
    if (!has_window_manager) GTEST_SKIP() << "the part under a window manager needs openbox (scripts/setup)";
}

TEST(Application, MovesTheEarlierProductsDataAndStartsHiddenOnceTheFirstRunIsDone) {
    REQUIRE_DESKTOP();
    AppHome home;
    // The earlier product's database, with the first-run guide done.
    const fs::path legacy = home.root() / "data" / "Talvoren";
    {
        auto store = store::Store::open(legacy / "talvoren.db");
        ASSERT_TRUE(store);
        core::Settings settings;
        settings.onboarding_done = true;
        ASSERT_TRUE((*store)->save_settings(settings));
    }
    AppProcess app(application(), {"--hidden"}, home.environment());
    std::optional<WindowId> main;
    ASSERT_TRUE(eventually([&] { return (main = find_window(app.pid(), "main")).has_value() &&
                                        home.log_text().find("dictation worker started") != std::string::npos; },
                           30s))
        << home.log_text();
    EXPECT_TRUE(fs::exists(home.data_dir() / "nolvane.db"));
    EXPECT_FALSE(fs::exists(legacy / "talvoren.db"));
    EXPECT_FALSE(viewable(*main)) << "started hidden in the tray";

    AppProcess second(application(), {}, home.environment());
    EXPECT_EQ(second.wait(15s), 0);
    EXPECT_TRUE(eventually([&] { return viewable(*main); }, 10s)) << "a later launch shows it";
}

TEST(Application, TheTrayIconOpensTheWindowAndItsMenuOpensItAndQuits) {
    REQUIRE_DESKTOP();
    AppHome home;
    // The application starts before the tray host, as at a login where the panel comes later.
    AppProcess app(application(), {}, home.environment());
    std::optional<WindowId> main;
    ASSERT_TRUE(eventually([&] { return (main = find_window(app.pid(), "main")) && viewable(*main); }, 30s))
        << app.error_output() << home.log_text();
    auto host = TrayHost::start();
    if (!host) GTEST_SKIP() << "another tray host owns the watcher's name on this bus";
    const auto item = host->wait_for_item(30s);
    ASSERT_TRUE(item) << app.error_output();
    EXPECT_EQ(item->id, "main-tray");
    EXPECT_EQ(item->title, "Nolvane");
    EXPECT_EQ(item->tooltip, "Nolvane");
    EXPECT_EQ(item->status, "Active");
    EXPECT_FALSE(item->item_is_menu) << "a left click belongs to the icon, not to the menu";
    EXPECT_FALSE(item->icon_sizes.empty()) << "the icon carries its image";
    EXPECT_EQ(item->menu, (std::vector<std::string>{"Open Nolvane", "", "Quit"}));

    // Each way the tray brings the hidden window back: a left click on the icon, a middle
    // click, the menu's item.
    const std::pair<const char*, std::function<bool()>> openers[] = {
        {"left click", [&] { return host->activate("Activate"); }},
        {"middle click", [&] { return host->activate("SecondaryActivate"); }},
        {"Open Nolvane", [&] { return host->click("Open Nolvane"); }},
    };
    for (const auto& [name, open] : openers) {
        request_close(*main);
        ASSERT_TRUE(eventually([&] { return !viewable(*main); }, 10s)) << name;
        ASSERT_TRUE(open()) << name;
        EXPECT_TRUE(eventually([&] { return viewable(*main); }, 10s)) << name;
    }

    // The tray starts again, with a watcher that refuses registrations until it serves: the
    // icon registers with it once a tray says it is there.
    host.reset();
    host = TrayHost::start_slowly();
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->wait_for_item(30s)) << home.log_text();
    ASSERT_TRUE(host->click("Quit"));
    EXPECT_EQ(app.wait(15s), 0);
}

// Words typed into a note a moment before the application ends, and the end at once: the words
// are in the note as typed at the next start. `ready` runs once the window is up.
void words_typed_just_before_the_end(const std::function<void(AppProcess&)>& end,
                                     const std::function<void()>& ready = [] {}) {
    AppHome home;
    const auto notes = [&] {
        auto store = store::Store::open(home.data_dir() / "nolvane.db");
        return store ? (*store)->notes(std::nullopt).value_or(std::vector<store::Note>{}) : std::vector<store::Note>{};
    };
    {
        auto store = store::Store::open(home.data_dir() / "nolvane.db");
        ASSERT_TRUE(store);
        core::Settings settings;
        settings.onboarding_done = true;
        ASSERT_TRUE((*store)->save_settings(settings));
    }
    auto environment = home.environment();
    environment.erase("NO_AT_BRIDGE");  // the note is read through the accessibility bus
    AppProcess app(application(), {}, environment);
    std::optional<WindowId> main;
    ASSERT_TRUE(eventually([&] { return (main = find_window(app.pid(), "main")) && viewable(*main); }, 30s))
        << app.error_output() << home.log_text();
    ASSERT_NO_FATAL_FAILURE(ready());

    // Once the page listens, the note shortcut opens a new note with the caret in its text.
    const std::string sidebar = accessible_text_holding(app, "Snippets");
    ASSERT_NE(sidebar.find("Snippets"), std::string::npos) << sidebar;
    for (const char* k : {"Control_L", "Shift_L", "n"}) key(k, true);
    for (const char* k : {"n", "Shift_L", "Control_L"}) key(k, false);
    ASSERT_TRUE(eventually([&] { return notes().size() == 1 && has_focus(*main); }, 30s)) << home.log_text();
    const std::string editor = accessible_text_holding(app, "← All notes");
    ASSERT_NE(editor.find("← All notes"), std::string::npos) << editor;
    type("first");
    ASSERT_TRUE(eventually([&] { return notes().at(0).body == "first"; }, 10s)) << "stored: " << notes().at(0).body;

    // Shown by the page, not saved yet: the save waits for a pause in the typing.
    type(" last words");
    const std::string shown = accessible_text_holding(app, "first last words");
    ASSERT_NE(shown.find("first last words"), std::string::npos) << shown;
    end(app);
    ASSERT_EQ(app.wait(30s), std::optional<int>(0)) << app.error_output() << home.log_text();
    const auto stored = notes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].body, "first last words");
}

TEST(Application, WordsTypedIntoANoteJustBeforeQuitAreSaved) {
    REQUIRE_DESKTOP();
    auto host = TrayHost::start();
    if (!host) GTEST_SKIP() << "another tray host owns the watcher's name on this bus";
    words_typed_just_before_the_end([&](AppProcess&) { ASSERT_TRUE(host->click("Quit")); },
                                    [&] { ASSERT_TRUE(host->wait_for_item(30s)); });
}

// The desktop ends the session with SIGTERM at logout.
TEST(Application, WordsTypedIntoANoteJustBeforeTheEndOfTheSessionAreSaved) {
    REQUIRE_DESKTOP();
    words_typed_just_before_the_end([](AppProcess& app) { ASSERT_EQ(::kill(app.pid(), SIGTERM), 0); });
}

TEST(Application, WithoutAStatusNotifierHostTheIconStandsInAnXembedTray) {
    REQUIRE_DESKTOP();
    const fs::path trayer = "/usr/bin/trayer";
    if (!fs::exists(trayer)) GTEST_SKIP() << "needs Debian's trayer, an XEmbed system tray (scripts/setup)";
    AppHome home;
    AppProcess tray(trayer, {"--edge", "top", "--align", "left", "--SetDockType", "false", "--height", "32"},
                    home.environment());
    AppProcess app(application(), {}, home.environment());
    std::optional<WindowId> main;
    std::optional<WindowId> icon;
    ASSERT_TRUE(eventually([&] { return (main = find_window(app.pid(), "main")) && viewable(*main); }, 30s))
        << app.error_output() << home.log_text();
    ASSERT_TRUE(eventually([&] { return (icon = find_tray_icon(app.pid())) && viewable(*icon); }, 30s))
        << tray.error_output();

    // A left click, and a middle one, bring the hidden window back.
    for (const unsigned int button : {1u, 2u}) {
        request_close(*main);
        ASSERT_TRUE(eventually([&] { return !viewable(*main); }, 10s)) << "button " << button;
        click(*icon, 4, 4, button);
        EXPECT_TRUE(eventually([&] { return viewable(*main); }, 10s)) << "button " << button;
    }

    // A right click opens the menu; its first item opens the window, its last one quits.
    request_close(*main);
    ASSERT_TRUE(eventually([&] { return !viewable(*main); }, 10s));
    click(*icon, 4, 4, 3);
    ASSERT_TRUE(eventually([&] { return find_shown_menu(app.pid()).has_value(); }, 10s));
    press_key("Down");
    press_key("Return");
    EXPECT_TRUE(eventually([&] { return viewable(*main); }, 10s)) << "Open Nolvane";
    click(*icon, 4, 4, 3);
    ASSERT_TRUE(eventually([&] { return find_shown_menu(app.pid()).has_value(); }, 10s));
    press_key("Up");
    press_key("Return");
    EXPECT_EQ(app.wait(15s), 0) << "Quit";
}

// Damaged data is reported in the log and told in the window, and the application still opens for
// the user to mend it.
TEST(Application, StartsOnADamagedDatabaseAndTellsWhatIsDamaged) {
    REQUIRE_DESKTOP();
    AppHome home;
    const fs::path db = home.data_dir() / "nolvane.db";
    {
        auto store = store::Store::open(db);
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->save_settings(core::Settings{}));
        ASSERT_TRUE((*store)->upsert_dictionary({"nolvane", "Nolvane"}));
        ASSERT_TRUE((*store)->upsert_dictionary({"broken", "Broken"}));
    }
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
        ASSERT_EQ(sqlite3_exec(raw,
                               "UPDATE settings SET value = CAST(X'7B22686F746B6579223A22FF227D' AS TEXT);"
                               "UPDATE dictionary SET written = CAST(X'42FF' AS TEXT) WHERE heard = 'broken';"
                               "DROP TABLE receipts;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    auto environment = home.environment();
    environment.erase("NO_AT_BRIDGE");  // the window is read through the accessibility bus
    AppProcess app(application(), {}, environment);
    std::optional<WindowId> main;
    ASSERT_TRUE(eventually([&] { return (main = find_window(app.pid(), "main")) && viewable(*main); }, 30s))
        << app.error_output() << home.log_text();
    const std::string log = home.log_text();
    for (const std::string& line : std::vector<std::string>{
             "warning nv_store: stored settings unreadable, using defaults error=",
          "warning nv_store: dictionary entry unreadable, skipped id=2 ",
          "error nolvane_lib::bootstrap: database check failed file=" + db.string()}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find("no table receipts"), std::string::npos) << log;

    // The unreadable settings are kept beside the database, and the window says where.
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(home.data_dir())) {
        if (entry.path().filename().string().starts_with("unreadable-settings-")) copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(nv::testing::read_file(copies[0]), "{\"hotkey\":\"\xFF\"}");
    std::unique_ptr<PageReader> reader;
    ASSERT_TRUE(eventually([&] { return (reader = PageReader::find(app.pid())) != nullptr; }, 30s))
        << "the application is not on the accessibility bus";
    std::string text;
    // What the check found ("no table receipts", in the log above) is folded under "Details".
    const std::vector<std::string> told = {"Your settings could not be read", copies[0].string(),
                                           "Part of your data could not be read", db.string(), "Details"};
    EXPECT_TRUE(eventually(
        [&] {
            text = reader->text();
            return std::all_of(told.begin(), told.end(),
                               [&](const std::string& t) { return text.find(t) != std::string::npos; });
        },
        30s))
        << text;
    std::optional<Capture> shot;
    if (eventually([&] { return (shot = capture(*main)) && shot->distinct_colours() > 2; }, 10s)) {
        shot->save(artefact("damaged-data.png"));
    }
    EXPECT_TRUE(app.running());
}

TEST(Application, AStartThatFailsSaysWhyInADialogAndEndsWithAFailureStatus) {
    REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        std::function<void(const AppHome&)> damage;
        int status;
        std::string reason;  // how the dialog and the standard error stream tell it to begin
    };
    const Case cases[] = {
        {"the logs folder is a file",
         [](const AppHome& home) {
             fs::create_directories(home.data_dir());
             nv::testing::write_file(home.data_dir() / "logs", "");
         },
         1, "Nolvane cannot create its data folder: logs folder "},
        {"the database is no database",
         [](const AppHome& home) {
             fs::create_directories(home.data_dir());
             nv::testing::write_file(home.data_dir() / "nolvane.db", std::string(4096, 'x'));
         },
         101, "storage problem: {db}: file is not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHome home;
        c.damage(home);
        std::string reason = c.reason;
        if (const auto at = reason.find("{db}"); at != std::string::npos) {
            reason.replace(at, 4, (home.data_dir() / "nolvane.db").string());
        }
        auto environment = home.environment();
        environment.erase("NO_AT_BRIDGE");  // the dialog is read through the accessibility bus
        AppProcess app(application(), {"--hidden"}, environment);
        const std::optional<WindowId> dialog = failure_dialog(app);
        ASSERT_TRUE(dialog) << app.error_output() << home.log_text();
        const std::string text = accessible_text_holding(app, reason);
        EXPECT_NE(text.find(reason), std::string::npos) << text;
        std::optional<Capture> shot;
        if (eventually([&] { return (shot = capture(*dialog)) && shot->distinct_colours() > 2; }, 10s)) {
            shot->save(artefact(std::string("start-failure-") + std::to_string(c.status) + ".png"));
        }
        EXPECT_TRUE(app.running()) << "the dialog waits for the user";
        // A terminal has the reason already.
        EXPECT_NE(app.error_output().find(reason), std::string::npos) << app.error_output();

        request_close(*dialog);
        EXPECT_EQ(app.wait(15s), c.status);
    }
}

// A running instance that holds the lock and never answers (hung, stopped in a debugger): a
// later launch says so and ends rather than run a second instance on the same data.
TEST(Application, ALaunchThatGetsNoAnswerFromTheRunningOneEnds) {
    REQUIRE_DESKTOP();
    AppHome home;
    const int held = ::open((home.root() / "runtime" / "nolvane.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::pwrite(held, "4242\n", 5, 0), 5);
    AppProcess app(application(), {}, home.environment());
    const std::optional<WindowId> dialog = failure_dialog(app);
    EXPECT_TRUE(dialog) << app.error_output() << home.log_text();
    EXPECT_FALSE(find_window(app.pid(), "main")) << "no second instance";
    if (dialog) request_close(*dialog);
    EXPECT_EQ(app.wait(15s), 1);
    ::close(held);
    EXPECT_EQ(app.error_output(), "Nolvane: a running Nolvane (process 4242) did not answer\n");
    EXPECT_NE(home.log_text().find("error nolvane_lib: cannot hand over to the running instance error=\"a running "
                                   "Nolvane (process 4242) did not answer\""),
              std::string::npos)
        << home.log_text();
}

TEST(Application, ADatabaseItCannotUseIsNamedWithTheWayOutThatWorks) {
    REQUIRE_DESKTOP();
    AppHome home;
    const fs::path database = home.data_dir() / "nolvane.db";
    fs::create_directories(home.data_dir());
    nv::testing::write_file(database, std::string(4096, 'x'));
    auto environment = home.environment();
    // The dialog is read through the accessibility bus.
    environment.erase("NO_AT_BRIDGE");
    {
        AppProcess app(application(), {}, environment);
        const std::optional<WindowId> dialog = failure_dialog(app);
        ASSERT_TRUE(dialog) << app.error_output() << home.log_text();
        const std::string way_out = "Nolvane keeps its data in the file " + database.string() +
                                    ", which it cannot use. Move that file out of its folder (with nolvane.db-wal and "
                                    "nolvane.db-shm, if they are beside it) and start Nolvane again: it then starts "
                                    "with empty data";
        const std::string text = accessible_text_holding(app, way_out);
        EXPECT_NE(text.find(way_out), std::string::npos) << text;
        request_close(*dialog);
        EXPECT_EQ(app.wait(15s), 101);
    }

    // Done as the dialog says, the next start opens with empty data: the first-run guide.
    fs::rename(database, home.root() / "nolvane.db.damaged");
    AppProcess app(application(), {}, home.environment());
    std::optional<WindowId> main;
    ASSERT_TRUE(eventually([&] { return (main = find_window(app.pid(), "main")) && viewable(*main); }, 30s))
        << app.error_output() << home.log_text();
    auto store = store::Store::open(database);
    ASSERT_TRUE(store);
    EXPECT_FALSE((*store)->load_settings().value_or(core::Settings{}).onboarding_done);
}

// Whether most of the window is drawn in dark colours, as a dark style draws a dialog.
bool mostly_dark(const Capture& shot) {
    std::size_t dark = 0;
    for (const std::uint32_t p : shot.pixels) {
        if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 100) ++dark;
    }
    return dark * 2 > shot.pixels.size();
}

// A session bus of the test's own, made the process's while it lives, whose Settings portal says
// the desktop prefers dark: the shared bus's portal name stays free, and other tests' windows
// stay light.
class DarkDesktop {
public:
    DarkDesktop()
        : bus_(nv::os::testing::PrivateBus::start()),
          portal_(bus_ ? nv::os::testing::SettingsPortal::start(1) : nullptr) {}

    bool running() const { return portal_ != nullptr; }

private:
    std::unique_ptr<nv::os::testing::PrivateBus> bus_;
    std::unique_ptr<nv::os::testing::SettingsPortal> portal_;
};

TEST(Application, TheDialogOfAFailedStartFollowsTheDesktopsDarkStyleBeforeAndAfterTheShellExists) {
    REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        // Makes the start fail; a descriptor to close once it has, or -1.
        std::function<int(const AppHome&)> damage;
    };
    const Case cases[] = {
        {"a launch that gets no answer from the running one (before the shell exists)",
         [](const AppHome& home) {
             // Held by a process that never answers, as in the test above.
             const int held = ::open((home.root() / "runtime" / "nolvane.lock").c_str(),
                                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
             EXPECT_EQ(::pwrite(held, "4242\n", 5, 0), 5);
             return held;
         }},
        {"a database it cannot use (once the shell exists)",
         [](const AppHome& home) {
             fs::create_directories(home.data_dir());
             nv::testing::write_file(home.data_dir() / "nolvane.db", std::string(4096, 'x'));
             return -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHome home;
        const DarkDesktop desktop;
        ASSERT_TRUE(desktop.running()) << "no session bus of the test's own";
        const int held = c.damage(home);
        // On the desktop's bus, which is this process's while it lives.
        AppProcess app(application(), {}, home.environment());
        const std::optional<WindowId> dialog = failure_dialog(app);
        ASSERT_TRUE(dialog) << app.error_output() << home.log_text();
        std::optional<Capture> shot;
        EXPECT_TRUE(eventually([&] { return (shot = capture(*dialog)) && mostly_dark(*shot); }, 10s))
            << "the dialog is light: see dark-start-failure.png";
        if (shot) shot->save(artefact("dark-start-failure.png"));
        request_close(*dialog);
        EXPECT_NE(app.wait(15s), std::nullopt);
        if (held >= 0) ::close(held);
    }
}

TEST(Application, WithoutADisplayAFailedStartEndsAtOnce) {
    AppHome home;
    auto env = home.environment();
    env.erase("DISPLAY");
    AppProcess app(application(), {}, env);
    EXPECT_EQ(app.wait(15s), 1);
    EXPECT_NE(home.log_text().find("error nolvane_lib: cannot build the application error="), std::string::npos)
        << home.log_text();
}

}  // namespace
}  // namespace nv::app::testing
