// The start when what the setup waits for is slow (a keyring, a database on a busy disk): the
// windows do not wait with it. The real program with the probe page, whose word that it listens
// to the shell's events comes in the log.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "bus_service.hpp"
#include "desktop_testing.hpp"
#include "private_bus.hpp"
#include "support/app_process.hpp"

namespace nv::app::testing {
namespace {

using namespace std::chrono_literals;

// Takes every call made to the service and answers none of them.
GDBusMessage* hold_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer held) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    ++*static_cast<std::atomic<int>*>(held);
    g_object_unref(message);
    return nullptr;
}

TEST(Start, ThePagesLoadAndTalkToTheShellWhileTheSetupWaits) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    const auto bus = nv::os::testing::PrivateBus::start();
    ASSERT_TRUE(bus) << "no session bus of the test's own";
    // A keyring that never answers while it lives: the setup's first step, the removal of an
    // earlier version's entry, waits on it.
    std::atomic<int> held{0};
    auto keyring = nv::os::testing::BusService::start("org.freedesktop.secrets", [&](nv::os::testing::BusService& s) {
        g_dbus_connection_add_filter(s.bus(), hold_calls, &held, nullptr);
    });
    ASSERT_TRUE(keyring) << "cannot serve the keyring's name";

    AppHome home;
    auto environment = home.environment();
    environment["NOLVANE_TEST_PROBE"] = "start";
    AppProcess app(application(), {}, environment);
    const auto listening = [&] { return home.log_text().find("probe.invalid/listening") != std::string::npos; };
    ASSERT_TRUE(eventually(listening, 60s)) << "the page never listened\n" << app.error_output() << home.log_text();
    EXPECT_GT(held.load(), 0) << "the setup did not ask the keyring";
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "nolvane.db")) << "the setup went on meanwhile";

    // Without the keyring the setup goes on, and the window comes.
    keyring.reset();
    std::optional<WindowId> main;
    EXPECT_TRUE(eventually([&] { return (main = find_window(app.pid(), "main")) && viewable(*main); }, 60s))
        << home.log_text();
}

}  // namespace
}  // namespace nv::app::testing
