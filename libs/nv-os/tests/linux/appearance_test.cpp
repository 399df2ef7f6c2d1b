// The desktop's colour scheme reaches GTK and the pages: a Settings portal of the test's own
// states it, and changes it while the shell runs. It serves on a session bus of the test's own,
// where no portal installed on the machine can hold the name.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_testing.hpp"
#include "private_bus.hpp"
#include "settings_portal.hpp"
#include "nv/os/appearance_gtk.hpp"
#include "nv/os/shell_gtk.hpp"
#include "nv/testing/testing.hpp"

namespace nv::os {
namespace {

using namespace std::chrono_literals;

bool prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// Runs this thread's main loop until GTK's prefer-dark is `dark`, at most 20 s.
bool main_loop_until_dark_is(bool dark) {
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (prefers_dark() != dark && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return prefers_dark() == dark;
}

// Each test on a session bus of its own, where no portal installed on the machine can hold the
// Settings portal's name, with GTK on the display.
class Appearance : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_SERVICE("x11");
        NV_REQUIRE_SERVICE("dbus");
        bus_ = testing::PrivateBus::start();
        ASSERT_TRUE(bus_) << "dbus-daemon did not start";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    // A desktop that prefers dark, and GTK light until it hears so.
    static std::unique_ptr<testing::SettingsPortal> dark_desktop_light_gtk() {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
        return testing::SettingsPortal::start(1);
    }

private:
    std::unique_ptr<testing::PrivateBus> bus_;
};

TEST_F(Appearance, GtkFollowsTheDesktopsSchemeAndItsOwnSettingWhereTheDesktopStatesNone) {
    struct Case {
        const char* portal;
        bool has_read_one;
        bool gtk_own_dark;  // as GTK's settings files would give it
        guint32 first;
        bool dark_first;
        guint32 then;
        bool dark_then;
    };
    const Case cases[] = {
        {"current", true, false, 1, true, 0, false},
        {"current", true, true, 2, false, 0, true},
        {"before ReadOne", false, false, 1, true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.portal) + " portal, GTK's own " + (c.gtk_own_dark ? "dark" : "light") +
                     ", scheme " + std::to_string(c.first) + " then " + std::to_string(c.then));
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", c.gtk_own_dark, nullptr);
        auto portal = testing::SettingsPortal::start(c.first, c.has_read_one);
        ASSERT_TRUE(portal);
        auto appearance = linux_shell::Appearance::start();
        EXPECT_TRUE(main_loop_until_dark_is(c.dark_first));
        portal->change(c.then);
        EXPECT_TRUE(main_loop_until_dark_is(c.dark_then));
    }
}

// Counts the portal's changes as they reach the process's session bus connection, before they
// are handed to the main loop.
class ChangesArriving {
public:
    ChangesArriving() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        if (bus_) filter_ = g_dbus_connection_add_filter(bus_, &ChangesArriving::see, this, nullptr);
    }
    ~ChangesArriving() {
        if (!bus_) return;
        g_dbus_connection_remove_filter(bus_, filter_);
        g_object_unref(bus_);
    }
    ChangesArriving(const ChangesArriving&) = delete;
    ChangesArriving& operator=(const ChangesArriving&) = delete;

    // Waits, at most 20 s, until this many have arrived; how many did.
    std::size_t wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_cv_.wait_for(lock, 20s, [&] { return arrived_ >= count; });
        return arrived_;
    }

private:
    static GDBusMessage* see(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (incoming && g_strcmp0(g_dbus_message_get_member(message), "SettingChanged") == 0) {
            auto* self = static_cast<ChangesArriving*>(data);
            std::lock_guard guard(self->mutex_);
            ++self->arrived_;
            self->arrived_cv_.notify_all();
        }
        return message;
    }

    GDBusConnection* bus_;
    guint filter_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_cv_;
    std::size_t arrived_ = 0;
};

// A desktop that sends a burst of changes (a theme switcher run wild) has GTK, and every window
// with it, restyled once, to the last scheme, rather than once for each change.
TEST_F(Appearance, ABurstOfChangesRestylesOnceToTheLastScheme) {
    auto portal = dark_desktop_light_gtk();
    ASSERT_TRUE(portal);
    auto appearance = linux_shell::Appearance::start();
    // Read after the changes were subscribed to: from now on every change reaches the process.
    ASSERT_TRUE(main_loop_until_dark_is(true));
    ChangesArriving arriving;
    int restyles = 0;
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }),
                     &restyles);

    std::vector<guint32> burst;
    for (int i = 0; i <= 1000; ++i) burst.push_back(i % 2 == 0 ? 2 : 1);
    portal->change(burst);
    // Every change but the last is on its way to the main loop by now; the one before the last
    // is dark, as before the burst, so only the last can make a difference even if it comes late.
    ASSERT_EQ(arriving.wait_for(burst.size()), burst.size());
    EXPECT_TRUE(main_loop_until_dark_is(false));
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EXPECT_FALSE(prefers_dark());
    EXPECT_EQ(restyles, 1);
}

TEST_F(Appearance, AWindowShownAtOnceWaitsForTheDesktopsScheme) {
    auto portal = dark_desktop_light_gtk();
    ASSERT_TRUE(portal);
    auto appearance = linux_shell::Appearance::start();
    appearance->await_scheme(20s);
    EXPECT_TRUE(prefers_dark()) << "the answer came after the wait";
}

// A page that reports whether it sees a dark scheme, at first and at each change.
constexpr std::string_view kPage =
    "<!doctype html><html><body><script type=\"module\" src=\"/scheme.js\"></script></body></html>";
constexpr std::string_view kScript = R"js(
const query = matchMedia("(prefers-color-scheme: dark)");
const report = () => window.__nolvane.invoke("scheme", { dark: query.matches });
query.addEventListener("change", report);
report();
)js";

TEST_F(Appearance, PagesSeeTheDesktopsDarkSchemeAndItsChange) {
    auto portal = testing::SettingsPortal::start(1, true);
    ASSERT_TRUE(portal);
    nv::testing::TempDir data;
    GtkShellConfig config;
    config.program_name = "nolvane-test";
    config.display_name = "Nolvane test";
    WindowOptions main;
    main.label = "main";
    main.page = "index.html";
    main.width = 320;
    main.height = 200;
    config.windows = {main};
    config.content_security_policy = "default-src 'self'";
    config.assets = [](std::string_view path) -> std::optional<Asset> {
        const bool script = path == "/scheme.js";
        const std::string_view text = script ? kScript : kPage;
        return Asset{script ? "text/javascript" : "text/html",
                     {reinterpret_cast<const unsigned char*>(text.data()), text.size()}};
    };
    config.website_data_dir = data / "web";
    config.runtime_dir = data / "run";
    auto created = GtkShell::create(config);
    ASSERT_TRUE(created) << created.error();
    GtkShell& shell = **created;

    std::mutex mutex;
    bool saw_dark = false;
    bool saw_light_after = false;
    shell.set_command_handler([&](const CommandCall& call) -> CommandReply {
        const bool dark = nlohmann::json::parse(call.args_json).at("dark");
        std::lock_guard guard(mutex);
        if (dark && !saw_dark) {
            saw_dark = true;
            portal->change(2);
        } else if (!dark && saw_dark) {
            saw_light_after = true;
            shell.request_exit(0);
        }
        return std::string("null");
    });
    const testing::MainLoopLimit limit(std::chrono::minutes(1), [&shell] { shell.request_exit(3); });
    const auto ran = shell.run([]() -> core::Result<void, std::string> { return {}; }, [] { return false; });
    ASSERT_TRUE(ran) << ran.error();
    std::lock_guard guard(mutex);
    EXPECT_TRUE(saw_dark) << "the page saw the desktop's dark scheme";
    EXPECT_TRUE(saw_light_after) << "and then its change to light";
    EXPECT_EQ(*ran, 0);
}

}  // namespace
}  // namespace nv::os
