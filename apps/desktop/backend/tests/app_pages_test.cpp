// The pages of the real application, used as a person uses them: clicks on a virtual display,
// with the effects read back from the application's own database.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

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

    // Waits until a capture of the main window passes the test; the last capture.
    std::optional<Capture> shown(const std::function<bool(const Capture&)>& test, std::chrono::milliseconds timeout = 20s) {
        std::optional<Capture> shot;
        eventually([&] { return (shot = capture(*main)) && test(*shot); }, timeout);
        return shot;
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
            // The step's forward button is the last of the row at the card's lower right. The card
            // is centred and grows while the step's content arrives, so a click that came before
            // it settled is made again where the button is now, once the step has stayed.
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
    // first card (the dictation shortcut) drawn white across the content column.
    const auto drawn = [](const Capture& c) {
        return dark_run(c, 127, 110, 200, 60) && run_of(c, white, 175, 240, c.width - 20, 400);
    };
    const auto shell = shown(drawn);
    ASSERT_TRUE(shell);
    shell->save(artefact("general-page.png"));
    EXPECT_TRUE(drawn(*shell)) << "see general-page.png";
}

TEST_F(PagesOfTheApplication, AMeetingStartedOnItsPageShowsTheBadgeUntilStopped) {
    ASSERT_NO_FATAL_FAILURE(finish_first_run());
    ASSERT_TRUE(eventually([&] { return stored_settings().onboarding_done; }, 10s));
    const auto general = shown([](const Capture& c) { return dark_run(c, 127, 110, 200, 60); });
    ASSERT_TRUE(general);

    // "Meetings" is the third entry of the sidebar; once chosen, it is the one marked dark.
    ASSERT_TRUE(eventually(
        [&] {
            click(*main, 90, 203);
            return shown([](const Capture& c) { return dark_run(c, 203, 110, 200, 60); }, 2s).has_value() &&
                   dark_run(*capture(*main), 203, 110, 200, 60);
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

}  // namespace
}  // namespace nv::app::testing
