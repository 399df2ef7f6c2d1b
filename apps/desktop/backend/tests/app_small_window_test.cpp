// The real window at the smallest size it takes, in the largest text: the pages as WebKitGTK lays
// them out, read through the accessibility bus and used with the pointer.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app_process.hpp"
#include "nv/store/store.hpp"
#include "page_reader.hpp"

namespace nv::app::testing {
namespace {

using namespace std::chrono_literals;
using nv::testing::has_service;

class SmallestWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_service("x11") || !has_service("dbus")) {
            GTEST_SKIP() << "needs an X display and a session bus: run it under scripts/with-services";
        }
        {
            auto store = store::Store::open(home.data_dir() / "nolvane.db");
            ASSERT_TRUE(store);
            core::Settings settings;
            settings.onboarding_done = true;
            ASSERT_TRUE((*store)->save_settings(settings));
        }
        auto environment = home.environment();
        // The pages are read through the accessibility bus.
        environment.erase("NO_AT_BRIDGE");
        app = std::make_unique<AppProcess>(application(), std::vector<std::string>{}, environment);
        ASSERT_TRUE(eventually([&] { return (main = find_window(app->pid(), "main")) && viewable(*main); }, 30s))
            << app->error_output() << home.log_text();
        ASSERT_TRUE(eventually([&] { return (reader = PageReader::find(app->pid())) != nullptr; }, 30s))
            << "the application is not on the accessibility bus";
    }

    // Where the element is, once it is there.
    std::optional<PageReader::Extents> extents(const std::string& text) {
        std::optional<PageReader::Extents> found;
        eventually([&] { return (found = reader->extents(text)).has_value(); }, 20s);
        return found;
    }

    // The window once it stands still over a few captures (parts of a page rise in one after the
    // other).
    std::optional<Capture> still_shot() {
        std::optional<Capture> shot;
        int unchanged = 0;
        eventually(
            [&] {
                auto now = capture(*main);
                unchanged = now && shot && now->pixels == shot->pixels ? unchanged + 1 : 0;
                shot = std::move(now);
                return unchanged >= 5;
            },
            10s);
        return shot;
    }

    AppHome home;
    std::unique_ptr<AppProcess> app;
    std::optional<WindowId> main;
    std::unique_ptr<PageReader> reader;
};

TEST_F(SmallestWindow, InLargeTextTheSidebarReachesEveryPageWithTheWheel) {
    const auto smallest = smallest_size(*main);
    ASSERT_TRUE(smallest) << "the window names no smallest size";
    EXPECT_LE(smallest->first, 800);
    EXPECT_LE(smallest->second, 600);
    resize(*main, smallest->first, smallest->second);
    ASSERT_TRUE(eventually(
        [&] {
            const auto shot = capture(*main);
            return shot && shot->width == smallest->first && shot->height == smallest->second;
        },
        10s));
    const auto compact = extents("About");
    ASSERT_TRUE(compact);
    ASSERT_TRUE(eventually([&] { return reader->press("Large"); }, 20s));
    ASSERT_TRUE(eventually(
        [&] {
            const auto large = reader->extents("About");
            return large && large->y > compact->y;
        },
        10s))
        << "the text stays small";
    // To look at: the General page's rows, their controls under their labels.
    if (const auto shot = still_shot()) shot->save(artefact("smallest-window-large-text-general.png"));

    // The sidebar's last entries, brought into view with the wheel and clicked.
    const auto window = screen_position(*main);
    ASSERT_TRUE(window);
    const auto inside = [&](const PageReader::Extents& e) {
        return e.y >= window->second && e.y + e.height <= window->second + smallest->second;
    };
    for (const std::string entry : {"Send feedback", "About"}) {
        std::optional<PageReader::Extents> where;
        ASSERT_TRUE(eventually(
            [&] {
                where = reader->extents(entry);
                if (where && inside(*where)) return true;
                click(*main, 100, smallest->second / 2, 5);
                return false;
            },
            20s))
            << entry << " stays out of reach: " << (where ? where->y : -1);
    }
    const auto about = reader->extents("About");
    ASSERT_TRUE(about);
    click(*main, about->x - window->first + about->width / 2, about->y - window->second + about->height / 2);
    EXPECT_TRUE(eventually([&] { return reader->text().find("Terms of service") != std::string::npos; }, 20s))
        << "a click on About shows another page";
    if (const auto shot = still_shot()) shot->save(artefact("smallest-window-large-text-about.png"));
}

}  // namespace
}  // namespace nv::app::testing
