// The pages of the real application, used as a person uses them: clicks on a virtual display,
// with the effects read back from the application's own database.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app_process.hpp"
#include "nv/store/store.hpp"

namespace nv::app::testing {
namespace {

using namespace std::chrono_literals;
using nv::testing::has_service;

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The card in the middle of the first-run guide: where the window's background gives way along
// the middle row and column.
std::optional<Box> middle_card(const Capture& shot) {
    const int y = shot.height / 2;
    const int x = shot.width / 2;
    const std::uint32_t ground = shot.at(2, y);
    Box box;
    for (box.left = 2; box.left < x && shot.at(box.left, y) == ground; ++box.left) {}
    for (box.right = shot.width - 3; box.right > x && shot.at(box.right, y) == ground; --box.right) {}
    for (box.top = 40; box.top < y && shot.at(x, box.top) == ground; ++box.top) {}
    for (box.bottom = shot.height - 3; box.bottom > y && shot.at(x, box.bottom) == ground; --box.bottom) {}
    if (box.left >= x || box.top >= y) return std::nullopt;
    return box;
}

bool dark(std::uint32_t p) { return ((p >> 16) & 0xFF) < 60 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60; }

// The step of the first-run guide shown: the dark segments of the bar along the card's top.
int first_run_step(const Capture& shot, const Box& card) {
    for (int y = card.top + 20; y < card.top + 70; ++y) {
        int segments = 0, run = 0;
        for (int x = card.left; x < card.right; ++x) {
            run = dark(shot.at(x, y)) ? run + 1 : 0;
            if (run == 60) ++segments;
        }
        if (segments > 0) return segments;
    }
    return 0;
}

bool white(std::uint32_t p) { return ((p >> 16) & 0xFF) > 250 && ((p >> 8) & 0xFF) > 250 && (p & 0xFF) > 250; }

// A run of pixels that pass `test` across the row, at least `length` long, between the two columns.
bool run_of(const Capture& shot, bool (*test)(std::uint32_t), int y, int from, int to, int length) {
    int run = 0;
    for (int x = from; x < to; ++x) {
        run = test(shot.at(x, y)) ? run + 1 : 0;
        if (run >= length) return true;
    }
    return false;
}

bool dark_run(const Capture& shot, int y, int from, int to, int length) { return run_of(shot, dark, y, from, to, length); }

// The pale violet of a secondary button ("Change").
bool violet(std::uint32_t p) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return b > 248 && r > 235 && g < 240 && r - g > 8;
}

// The first secondary button from the top of the page's right half: on the General page, the
// "Change" of the dictation shortcut. Its middle, in the window's coordinates. A button is a
// short run of the violet on a white card; a notice of the same colour holds text instead. The
// first such row can be anywhere in the button's rounded ends (with a focus ring, well below its
// top): the middle row is halfway down the violet of the column where the run starts, which the
// rounding leaves as far from the top as from the bottom.
std::optional<std::pair<int, int>> first_secondary_button(const Capture& shot) {
    for (int y = 60; y < shot.height / 2; ++y) {
        int run = 0;
        for (int x = shot.width / 2; x < shot.width - 20; ++x) {
            if (violet(shot.at(x, y))) {
                ++run;
                continue;
            }
            if (run >= 50 && run <= 150 && white(shot.at(x, y)) && white(shot.at(x - run - 1, y))) {
                const int column = x - run + 1;
                int top = y, bottom = y;
                while (top > 0 && violet(shot.at(column, top - 1))) --top;
                while (bottom + 1 < shot.height && violet(shot.at(column, bottom + 1))) ++bottom;
                return std::make_pair(x - run / 2, (top + bottom) / 2);
            }
            run = 0;
        }
    }
    return std::nullopt;
}

// A text field with the caret: its dark focus outline, wider than any button, across the content.
bool field_with_caret(const Capture& shot) {
    for (int y = 60; y < shot.height - 20; ++y) {
        if (dark_run(shot, y, 300, shot.width - 20, 300)) return true;
    }
    return false;
}

// An error notice: its reddish outline across the content.
bool error_notice(const Capture& shot) {
    const auto reddish = [](std::uint32_t p) {
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
        return r > 150 && r - g > 40;
    };
    for (int y = 60; y < shot.height - 20; ++y) {
        int run = 0;
        for (int x = 240; x < shot.width - 20; ++x) {
            run = reddish(shot.at(x, y)) ? run + 1 : 0;
            if (run >= 400) return true;
        }
    }
    return false;
}

// Presses the keys in order and lets them go in the opposite order.
void chord(const std::vector<std::string>& keys) {
    for (const auto& k : keys) key(k, true);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) key(*k, false);
}

class PagesOfTheApplication : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_service("x11") || !has_service("dbus") || !has_service("pulse")) {
            GTEST_SKIP() << "needs an X display, a session bus and a sound server: run it under scripts/with-services";
        }
        app = std::make_unique<AppProcess>(application(), std::vector<std::string>{}, home.environment());
        ASSERT_TRUE(eventually([&] { return (main = find_window(app->pid(), "main")) && viewable(*main); }, 30s))
            << app->error_output() << home.log_text();
    }

    core::Settings stored_settings() const {
        auto store = store::Store::open(home.data_dir() / "nolvane.db");
        if (!store) return {};
        return (*store)->load_settings().value_or(core::Settings{});
    }

    // Waits until a capture of the main window passes the test; the last capture, which the
    // caller checks again (and keeps as a picture of what went wrong when it fails).
    std::optional<Capture> shown(const std::function<bool(const Capture&)>& test, std::chrono::milliseconds timeout = 20s) {
        std::optional<Capture> shot;
        eventually([&] { return (shot = capture(*main)) && test(*shot); }, timeout);
        return shot;
    }

    // Whether a capture of the main window passes the test in time.
    bool appears(const std::function<bool(const Capture&)>& test, std::chrono::milliseconds timeout = 20s) {
        return eventually([&] { const auto shot = capture(*main); return shot && test(*shot); }, timeout);
    }

    // The step of the first-run guide on screen; 0 when none is.
    int step_shown() const {
        const auto shot = capture(*main);
        if (!shot) return 0;
        const auto card = middle_card(*shot);
        return card ? first_run_step(*shot, *card) : 0;
    }

    // Goes through the four steps of the first-run guide with its bottom-right buttons.
    void finish_first_run() {
        for (int step = 1; step <= 4; ++step) {
            std::optional<Box> card;
            const auto shot = shown([&](const Capture& c) {
                return (card = middle_card(c)) && first_run_step(c, *card) == step;
            });
            ASSERT_TRUE(shot && card && first_run_step(*shot, *card) == step)
                << "the first-run guide does not show step " << step;
            shot->save(artefact("first-run-step-" + std::to_string(step) + ".png"));
            // The step's forward button is the last of the row at the card's lower right. A window
            // that has just appeared shows its page a moment before the page takes clicks, so a
            // click that came too early is made again, once the step has stayed.
            const bool advanced = eventually(
                [&] {
                    const auto now = capture(*main);
                    const auto box = now ? middle_card(*now) : std::nullopt;
                    if (!box || first_run_step(*now, *box) != step) return true;
                    click(*main, box->right - 62, box->bottom - 46);
                    return eventually([&] { return step_shown() != step; }, 3s);
                },
                20s);
            ASSERT_TRUE(advanced) << "the first-run guide stays on step " << step;
        }
    }

    // The first-run guide done and the General page drawn.
    void open_general_page() {
        ASSERT_NO_FATAL_FAILURE(finish_first_run());
        ASSERT_TRUE(eventually([&] { return stored_settings().onboarding_done; }, 10s));
        ASSERT_TRUE(appears([](const Capture& c) { return first_secondary_button(c).has_value(); }))
            << "the General page shows no Change button";
    }

    // Starts the recorder of the dictation shortcut with its Change button: capturing once the
    // button has given way to the keys being held.
    void record_dictation_shortcut() {
        const auto before = shown([](const Capture& c) { return first_secondary_button(c).has_value(); });
        const auto change = before ? first_secondary_button(*before) : std::nullopt;
        if (!change && before) before->save(artefact("general-page-no-change-button.png"));
        ASSERT_TRUE(change) << "no Change button: see general-page-no-change-button.png";
        ASSERT_TRUE(eventually(
            [&] {
                click(*main, change->first, change->second);
                return appears([](const Capture& c) { return !first_secondary_button(c); }, 2s);
            },
            20s))
            << "the recorder does not start";
    }

    // Closes the window with its own close button, the rightmost of the title strip.
    void close_to_tray() {
        const auto shot = capture(*main);
        ASSERT_TRUE(shot);
        click(*main, shot->width - 23, 18);
        ASSERT_TRUE(eventually([&] { return !viewable(*main); }, 10s)) << "the close button hides the window";
    }

    // Starts the program again, which brings the running one's window forward and ends.
    void launch_again() {
        AppProcess second(application(), {}, home.environment());
        ASSERT_EQ(second.wait(30s), 0) << second.error_output();
        ASSERT_TRUE(eventually([&] { return viewable(*main) && has_focus(*main); }, 10s))
            << "a second launch shows the window and gives it the keyboard";
    }

    std::vector<store::Note> stored_notes() const {
        auto store = store::Store::open(home.data_dir() / "nolvane.db");
        if (!store) return {};
        return (*store)->notes(std::nullopt).value_or(std::vector<store::Note>{});
    }

    AppHome home;
    std::unique_ptr<AppProcess> app;
    std::optional<WindowId> main;
};

TEST_F(PagesOfTheApplication, TheFirstRunGuideEndsOnTheGeneralPageAndItsChoiceIsStored) {
    EXPECT_FALSE(stored_settings().onboarding_done);
    ASSERT_NO_FATAL_FAILURE(finish_first_run());
    ASSERT_TRUE(eventually([&] { return stored_settings().onboarding_done; }, 10s))
        << "the page's save reached the backend";
    // The window's frame with the sidebar, its first entry ("General") marked dark, and the page's
    // first card (the dictation shortcut) drawn white across the content column, below the
    // notices the page may show first (no speech model is installed here).
    const auto drawn = [](const Capture& c) {
        if (!dark_run(c, 127, 110, 200, 60)) return false;
        for (int y = 175; y < c.height - 20; y += 5) {
            if (run_of(c, white, y, 240, c.width - 20, 400)) return true;
        }
        return false;
    };
    const auto shell = shown(drawn);
    ASSERT_TRUE(shell);
    shell->save(artefact("general-page.png"));
    EXPECT_TRUE(drawn(*shell)) << "see general-page.png";
}

TEST_F(PagesOfTheApplication, AMeetingStartedOnItsPageShowsTheBadgeUntilStopped) {
    ASSERT_NO_FATAL_FAILURE(finish_first_run());
    ASSERT_TRUE(eventually([&] { return stored_settings().onboarding_done; }, 10s));
    ASSERT_TRUE(appears([](const Capture& c) { return dark_run(c, 127, 110, 200, 60); }))
        << "the General page is not marked in the sidebar";

    // "Meetings" is the third entry of the sidebar; once chosen, it is the one marked dark.
    ASSERT_TRUE(eventually(
        [&] {
            click(*main, 90, 203);
            return appears([](const Capture& c) { return dark_run(c, 203, 110, 200, 60); }, 2s);
        },
        20s));
    // Its "Start meeting" button is the page's one wide dark button (switches are narrow).
    std::optional<std::pair<int, int>> start;
    const auto page = shown([&](const Capture& c) {
        for (int y = 100; y < c.height - 20 && !start; y += 2) {
            if (dark_run(c, y, 240, c.width - 20, 90)) {
                for (int x = 240; x < c.width - 20; ++x) {
                    if ((c.at(x, y) & 0xFF) < 60) {
                        start = std::make_pair(x + 35, y + 6);
                        break;
                    }
                }
            }
        }
        return start.has_value();
    });
    if (page) page->save(artefact("meetings-page.png"));
    ASSERT_TRUE(start) << "no Start meeting button: see meetings-page.png";
    click(*main, start->first, start->second);

    std::optional<WindowId> badge;
    ASSERT_TRUE(eventually([&] { return (badge = find_window(app->pid(), "recorder")) && viewable(*badge); }, 20s))
        << home.log_text();
    // The badge opens under the pointer (it folds to its face after a few seconds); its Stop
    // button sits at the right end. Only a pointer that comes in opens a folded badge, so the
    // pointer first visits two far corners of the main window, one of which lies outside the
    // badge. Without a compositor its window shows black where the page is clear, so the button
    // is found by place, not by colour.
    std::optional<Capture> last;
    const bool stopped = eventually(
        [&] {
            if (!find_window(app->pid(), "recorder")) return true;
            point_at(*main, 10, 10);
            point_at(*main, 1100, 760);
            point_at(*badge, 28, 28);
            if (!eventually([&] { return (last = capture(*badge)) && last->width >= 200; }, 3s)) return false;
            click(*badge, last->width - 45, last->height / 2);
            return eventually([&] { return !find_window(app->pid(), "recorder"); }, 5s);
        },
        60s);
    if (last) last->save(artefact("recorder-badge.png"));
    ASSERT_TRUE(stopped) << "the badge closes once its Stop was pressed: see recorder-badge.png\n" << home.log_text();

    auto store = store::Store::open(home.data_dir() / "nolvane.db");
    ASSERT_TRUE(store);
    const auto meetings = (*store)->meetings();
    ASSERT_TRUE(meetings);
    ASSERT_EQ(meetings->size(), 1u);
    EXPECT_EQ(meetings->at(0).status, store::MeetingStatus::Done);
    // The page is back to "Start meeting", with the new meeting open below it.
    const auto after = shown([&](const Capture& c) { return dark_run(c, start->second, start->first - 30, c.width - 20, 90); });
    ASSERT_TRUE(after);
    after->save(artefact("meetings-page-after.png"));
    EXPECT_TRUE(dark_run(*after, start->second, start->first - 30, after->width - 20, 90)) << "see meetings-page-after.png";
}

TEST_F(PagesOfTheApplication, TheSuperKeyIsRecordedAndTheHotkeyTakesTheChord) {
    ASSERT_NO_FATAL_FAILURE(open_general_page());
    ASSERT_NO_FATAL_FAILURE(record_dictation_shortcut());
    chord({"Super_L", "space"});
    ASSERT_TRUE(eventually([&] { return stored_settings().hotkey.to_string() == "Win+Space"; }, 10s))
        << "stored: " << stored_settings().hotkey.to_string();
    if (const auto shot = capture(*main)) shot->save(artefact("general-page-super.png"));

    // The running hotkey answers the new chord, once the backend has handed it over (the page
    // showed it before): a press too short to hold speech ends at once.
    const auto answered = [&] { return home.log_text().find("dictation produced no speech") != std::string::npos; };
    EXPECT_TRUE(eventually(
        [&] {
            chord({"Super_L", "space"});
            return eventually(answered, 1s);
        },
        10s))
        << home.log_text();
}

// A chord recorded with "Change" is in force at once, every time: the new chord starts a
// dictation and the old one does not.
TEST_F(PagesOfTheApplication, EachChordRecordedWithChangeTakesOverFromTheOldOne) {
    ASSERT_NO_FATAL_FAILURE(open_general_page());
    const std::vector<std::string> modifiers{"Control_L", "Alt_L"};
    const std::vector<std::string> with_space{"Control_L", "Shift_L", "space"};
    // Each press of the chord in force is a dictation too short to hold speech.
    const auto dictations = [&] {
        const std::string log = home.log_text();
        std::size_t count = 0;
        for (auto at = log.find("dictation produced no speech"); at != std::string::npos;
             at = log.find("dictation produced no speech", at + 1)) {
            ++count;
        }
        return count;
    };
    for (int change = 1; change <= 20; ++change) {
        SCOPED_TRACE("change " + std::to_string(change));
        const bool to_space = change % 2 == 1;
        const auto& next = to_space ? with_space : modifiers;
        const auto& before = to_space ? modifiers : with_space;
        ASSERT_NO_FATAL_FAILURE(record_dictation_shortcut());
        chord(next);
        const std::string text = to_space ? "Ctrl+Shift+Space" : "Ctrl+Alt";
        ASSERT_TRUE(eventually([&] { return stored_settings().hotkey.to_string() == text; }, 10s))
            << "stored: " << stored_settings().hotkey.to_string();
        // The page's heading takes the focus, so that a Space that reaches the page presses no
        // button.
        click(*main, 300, 60);

        // The new chord starts a dictation, once the backend has handed it over.
        std::size_t count = dictations();
        ASSERT_TRUE(eventually(
            [&] {
                chord(next);
                return eventually([&] { return dictations() > count; }, 1s);
            },
            10s))
            << "the new chord starts nothing\n" << home.log_text();
        // The old chord, pressed before the new one, starts nothing: only the new one's shows.
        count = dictations();
        chord(before);
        chord(next);
        ASSERT_TRUE(eventually([&] { return dictations() > count; }, 10s));
        EXPECT_EQ(dictations(), count + 1) << "the old chord still starts a dictation";
    }
}

TEST_F(PagesOfTheApplication, KeysThatAnotherProgramHoldsAreToldOnTheGeneralPage) {
    ASSERT_NO_FATAL_FAILURE(open_general_page());
    const KeyGrab held("space", "Super_L");
    ASSERT_TRUE(held.held());
    const auto before = capture(*main);
    ASSERT_TRUE(before && !error_notice(*before)) << "an error is shown before the test begins";
    ASSERT_NO_FATAL_FAILURE(record_dictation_shortcut());
    // Space before Super: the other program's grab never sees its chord pressed.
    key("space", true);
    key("Super_L", true);
    key("space", false);
    key("Super_L", false);
    ASSERT_TRUE(eventually([&] { return stored_settings().hotkey.to_string() == "Win+Space"; }, 10s))
        << "stored: " << stored_settings().hotkey.to_string();
    const auto told = shown(error_notice);
    ASSERT_TRUE(told);
    told->save(artefact("general-page-keys-held.png"));
    EXPECT_TRUE(error_notice(*told)) << "the page says nothing: see general-page-keys-held.png\n" << home.log_text();
    EXPECT_NE(home.log_text().find("cannot reserve the hotkey's keys"), std::string::npos);
}

TEST_F(PagesOfTheApplication, AWindowShownAgainTakesTheKeysIntoItsPage) {
    ASSERT_NO_FATAL_FAILURE(open_general_page());
    // The last control used before the window goes is the recorder's Change.
    ASSERT_NO_FATAL_FAILURE(record_dictation_shortcut());
    chord({"F8"});
    ASSERT_TRUE(eventually([&] { return stored_settings().hotkey.to_string() == "F8"; }, 10s))
        << "stored: " << stored_settings().hotkey.to_string();
    ASSERT_NO_FATAL_FAILURE(close_to_tray());
    ASSERT_NO_FATAL_FAILURE(launch_again());
    // A space typed into the window shown again presses no button: no recorder opens to take the
    // key after it.
    chord({"space"});
    chord({"F7"});
    // Tab from the content reaches the page's controls: the missing speech model's notice's
    // button, then the recorder's Change; a space starts it, and the next key becomes the
    // dictation shortcut.
    chord({"Tab"});
    chord({"Tab"});
    chord({"space"});
    chord({"F9"});
    ASSERT_TRUE(eventually([&] { return stored_settings().hotkey.to_string() == "F9"; }, 10s))
        << "the keys did not reach the page; stored: " << stored_settings().hotkey.to_string();
    EXPECT_TRUE(viewable(*main));
}

// The title strip's close button lit red under the pointer, in the corner of the window.
bool close_button_lit(const Capture& shot) {
    const std::uint32_t p = shot.at(shot.width - 40, 6);
    return ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) < 90 && (p & 0xFF) < 90;
}

TEST_F(PagesOfTheApplication, AWindowClosedWithItsButtonComesBackWithTheButtonUnlit) {
    ASSERT_NO_FATAL_FAILURE(open_general_page());
    const auto before = capture(*main);
    ASSERT_TRUE(before);
    // Shown again at once, a few times over: what kept the button lit came now and then only.
    for (int round = 1; round <= 5; ++round) {
        // Onto the button as a person's pointer comes, over the spots before it, and again as a
        // person's would: a window that has just come back may show its own frame for a moment
        // (a busy computer), which takes the pointer's moves until the page is drawn.
        std::optional<Capture> lit;
        eventually(
            [&] {
                point_at(*main, before->width - 60, 18);
                point_at(*main, before->width - 23, 18);
                return eventually([&] { return (lit = capture(*main)) && close_button_lit(*lit); }, 3s);
            },
            30s);
        ASSERT_TRUE(lit && close_button_lit(*lit)) << "round " << round << ": the close button does not light under the pointer";
        ASSERT_NO_FATAL_FAILURE(close_to_tray());
        // The window comes back elsewhere than under the pointer.
        point_at(*main, -40, before->height / 2);
        ASSERT_NO_FATAL_FAILURE(launch_again());
        const auto after = shown([](const Capture& c) { return !close_button_lit(c); }, 10s);
        ASSERT_TRUE(after);
        after->save(artefact("main-window-back-from-the-tray.png"));
        ASSERT_FALSE(close_button_lit(*after)) << "round " << round << ": see main-window-back-from-the-tray.png";
    }
}

TEST_F(PagesOfTheApplication, TheNoteAndSnippetShortcutsBringTheWindowReadyToType) {
    ASSERT_NO_FATAL_FAILURE(open_general_page());
    ASSERT_NO_FATAL_FAILURE(close_to_tray());
    chord({"Control_L", "Shift_L", "n"});
    ASSERT_TRUE(eventually([&] { return viewable(*main) && has_focus(*main); }, 10s))
        << "the note shortcut shows the window";
    ASSERT_TRUE(eventually([&] { return stored_notes().size() == 1; }, 10s)) << "no new note";
    const auto note = shown(field_with_caret);
    ASSERT_TRUE(note);
    note->save(artefact("notes-page-new-note.png"));
    ASSERT_TRUE(field_with_caret(*note)) << "the caret is not in the new note: see notes-page-new-note.png";
    type("first");
    ASSERT_TRUE(eventually([&] { return stored_notes().at(0).body == "first"; }, 10s))
        << "stored: " << stored_notes().at(0).body;

    // Closed and shown again, the window types on where it left off.
    ASSERT_NO_FATAL_FAILURE(close_to_tray());
    ASSERT_NO_FATAL_FAILURE(launch_again());
    type(" second");
    ASSERT_TRUE(eventually([&] { return stored_notes().at(0).body == "first second"; }, 10s))
        << "stored: " << stored_notes().at(0).body;
    EXPECT_TRUE(viewable(*main));

    // The snippet form, from its first field to its button with the keyboard alone; asked for
    // from another page than the note's, whose caret would look the same.
    ASSERT_TRUE(eventually(
        [&] {
            click(*main, 90, 127);
            return appears([](const Capture& c) { return first_secondary_button(c).has_value(); }, 2s);
        },
        20s))
        << "the General page does not open from the sidebar";
    ASSERT_NO_FATAL_FAILURE(close_to_tray());
    chord({"Control_L", "Shift_L", "s"});
    ASSERT_TRUE(eventually([&] { return viewable(*main) && has_focus(*main); }, 10s))
        << "the snippet shortcut shows the window";
    const auto form = shown(field_with_caret);
    ASSERT_TRUE(form && field_with_caret(*form)) << "the caret is not in the snippet's first field";
    const auto snippets = [&] {
        auto store = store::Store::open(home.data_dir() / "nolvane.db");
        return store ? (*store)->snippets().value_or(std::vector<core::Snippet>{}) : std::vector<core::Snippet>{};
    };
    type("sig");
    chord({"Tab"});
    type("best wishes");
    chord({"Tab"});
    chord({"space"});
    ASSERT_TRUE(eventually([&] { return !snippets().empty(); }, 10s)) << "no snippet was added with the keyboard";
    EXPECT_EQ(snippets().at(0).trigger, "sig");
    EXPECT_EQ(snippets().at(0).body, "best wishes");
}

}  // namespace
}  // namespace nv::app::testing
