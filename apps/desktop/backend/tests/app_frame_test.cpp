// The main window on a computer too busy to draw its page at once: the real program, whose page
// cannot say that it is drawn until the test lets it (NOLVANE_TEST_PROBE=held-ready), shows its
// window meanwhile with a frame of its own, light or dark as its page will be, and the page
// takes its place once drawn. The frame is there from the first moment the window is in sight.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "desktop_testing.hpp"
#include "nv/store/store.hpp"
#include "private_bus.hpp"
#include "settings_portal.hpp"
#include "support/app_process.hpp"

namespace nv::app::testing {
namespace {

using namespace std::chrono_literals;

// The pages' background in each style.
constexpr std::uint32_t kLight = 0xFFFFFF;
constexpr std::uint32_t kDark = 0x1A1A1A;

// How many pixels differ from the background in the middle of the capture (where the frame's
// logo is) and outside it.
struct Drawn {
    std::size_t middle = 0;
    std::size_t outside = 0;
};
Drawn drawn(const Capture& shot, std::uint32_t background) {
    Drawn count;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (shot.at(x, y) == background) continue;
            const bool middle = std::abs(y - shot.height / 2) < 40 && std::abs(x - shot.width / 2) < 120;
            ++(middle ? count.middle : count.outside);
        }
    }
    return count;
}

// A session bus of the test's own, the process's while it lives, whose Settings portal states
// the desktop's colour scheme (1 dark, 2 light).
class Desktop {
public:
    explicit Desktop(std::uint32_t scheme)
        : bus_(nv::os::testing::PrivateBus::start()),
          portal_(bus_ ? nv::os::testing::SettingsPortal::start(scheme) : nullptr) {}
    bool running() const { return portal_ != nullptr; }

private:
    std::unique_ptr<nv::os::testing::PrivateBus> bus_;
    std::unique_ptr<nv::os::testing::SettingsPortal> portal_;
};

TEST(MainWindowFrame, ShowsTheAppsOwnFrameInItsStyleFromItsFirstSightUntilThePageIsDrawn) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    const struct {
        const char* name;
        core::Theme theme;
        std::uint32_t desktop;
        std::uint32_t background;
    } cases[] = {
        {"dark by the setting on a light desktop", core::Theme::Dark, 2, kDark},
        {"dark as the desktop is", core::Theme::System, 1, kDark},
        {"light by the setting on a dark desktop", core::Theme::Light, 1, kLight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Desktop desktop(c.desktop);
        ASSERT_TRUE(desktop.running()) << "no session bus of the test's own";
        AppHome home;
        {
            auto store = store::Store::open(home.data_dir() / "nolvane.db");
            ASSERT_TRUE(store);
            core::Settings settings;
            settings.theme = c.theme;
            ASSERT_TRUE((*store)->save_settings(settings));
        }
        const std::filesystem::path release = home.root() / "page-may-say-it-is-drawn";
        auto environment = home.environment();
        environment["NOLVANE_TEST_PROBE"] = "held-ready";
        environment["NOLVANE_TEST_RELEASE"] = release.string();
        FirstSight sight;
        AppProcess app(application(), {}, environment);

        // The moment the window comes into sight it shows the frame: never black, never the
        // screen under it.
        const auto first = sight.wait(app.pid(), "main", 30s);
        ASSERT_TRUE(first) << "the window stays away while its page is not drawn\n"
                           << app.error_output() << home.log_text();
        const std::string style = c.background == kDark ? "dark" : "light";
        first->pixels.save(artefact("main-window-frame-" + style + ".png"));
        const Drawn on = drawn(first->pixels, c.background);
        ASSERT_TRUE(on.middle > 500 && on.outside == 0) << "not the frame: see main-window-frame-" << style << ".png";
        const auto main = find_window(app.pid(), "main");
        ASSERT_TRUE(main);

        // The page, let say that it is drawn, takes the frame's place on the same background,
        // with nothing else (a blank window) between them.
        nv::testing::write_file(release, "");
        std::optional<Capture> page;
        std::optional<Capture> between;
        EXPECT_TRUE(eventually(
            [&] {
                page = capture(*main);
                if (!page) return false;
                const int right = page->width - 3, bottom = page->height - 3;
                for (const auto& [x, y] : {std::pair{2, 2}, {right, 2}, {2, bottom}, {right, bottom}}) {
                    if (page->at(x, y) != c.background && !between) between = page;
                }
                return drawn(*page, c.background).outside > 2000;
            },
            30s))
            << home.log_text();
        if (page) page->save(artefact("main-window-after-frame-" + style + ".png"));
        if (between) between->save(artefact("main-window-between-frame-and-page-" + style + ".png"));
        EXPECT_FALSE(between) << "see main-window-between-frame-and-page-" << style << ".png";
    }
}

}  // namespace
}  // namespace nv::app::testing
