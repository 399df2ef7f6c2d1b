// The tray icon and the desktop's StatusNotifierWatcher: a watcher of the test's own, on a
// session bus of the test's own, that holds every registration until the test refuses it, as a
// watcher does that has taken its name but does not serve yet, and that says a tray is there as
// often as told.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bus_service.hpp"
#include "desktop_testing.hpp"
#include "nv/core/log.hpp"
#include "private_bus.hpp"
#include "status_notifier.hpp"

namespace nv::os {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherXml = R"xml(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)xml";
constexpr const char* kRefusal = "the watcher does not serve yet";

class HoldingWatcher {
public:
    // Nothing when there is no session bus.
    static std::unique_ptr<HoldingWatcher> start() {
        auto watcher = std::unique_ptr<HoldingWatcher>(new HoldingWatcher());
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        watcher->service_ = testing::BusService::start(kWatcherInterface, [&](testing::BusService& s) {
            s.serve(kWatcherPath, kWatcherXml, vtable, watcher.get());
        });
        return watcher->service_ ? std::move(watcher) : nullptr;
    }
    ~HoldingWatcher() {
        refuse_held();
        service_.reset();
    }
    HoldingWatcher(const HoldingWatcher&) = delete;
    HoldingWatcher& operator=(const HoldingWatcher&) = delete;

    std::size_t registrations() {
        std::lock_guard guard(mutex_);
        return registrations_;
    }
    void refuse_held() {
        std::vector<GDBusMethodInvocation*> held;
        {
            std::lock_guard guard(mutex_);
            held.swap(held_);
        }
        for (GDBusMethodInvocation* invocation : held) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", kRefusal);
        }
    }
    // Says `times` times over that a tray registered with it.
    void announce(int times) {
        GDBusConnection* bus = service_->bus();
        for (int i = 0; i < times; ++i) {
            g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherInterface, "StatusNotifierHostRegistered",
                                          nullptr, nullptr);
        }
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }

private:
    HoldingWatcher() = default;

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* watcher = static_cast<HoldingWatcher*>(data);
        std::lock_guard guard(watcher->mutex_);
        ++watcher->registrations_;
        watcher->held_.push_back(invocation);
    }

    std::mutex mutex_;
    std::size_t registrations_ = 0;
    std::vector<GDBusMethodInvocation*> held_;
    // Last, so that it ends first: no call comes in once it has gone.
    std::unique_ptr<testing::BusService> service_;
};

// Runs this thread's main loop, where the icon's bus work is answered, until `test` holds; at
// most 20 s.
bool main_loop_until(const std::function<bool()>& test) {
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!test() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return test();
}

// A watcher that is slow to serve, or that hears from trays all the time, gets one registration
// at a time: what it says while one waits for its answer makes one more once that is refused.
// Its refusals are logged once.
TEST(StatusNotifier, OneRegistrationAtATimeAndARefusalLoggedOncePerWatcher) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    const auto bus = testing::PrivateBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    nv::testing::TempDir icons;
    core::LogCapture logs;
    const auto refusals = [&] { return logs.count("the tray's watcher did not take the icon; waiting for a tray"); };

    auto watcher = HoldingWatcher::start();
    ASSERT_TRUE(watcher);
    auto icon = linux_shell::StatusNotifier::create({"main-tray", "Nolvane", {}, {}, false}, icons.path(), {}, {});
    ASSERT_TRUE(icon) << icon.error();
    ASSERT_TRUE(main_loop_until([&] { return watcher->registrations() == 1; }));

    watcher->announce(1000);
    watcher->refuse_held();
    ASSERT_TRUE(main_loop_until([&] { return watcher->registrations() >= 2; }));
    watcher->refuse_held();
    // A later word of a tray comes after the refusal, and makes the last registration.
    watcher->announce(1);
    ASSERT_TRUE(main_loop_until([&] { return watcher->registrations() >= 3; }));
    EXPECT_EQ(watcher->registrations(), 3u);
    EXPECT_EQ(refusals(), 1u);

    // Another watcher: its refusal is news.
    watcher.reset();
    watcher = HoldingWatcher::start();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(main_loop_until([&] { return watcher->registrations() == 1; }));
    watcher->refuse_held();
    watcher->announce(1);
    ASSERT_TRUE(main_loop_until([&] { return watcher->registrations() >= 2; }));
    EXPECT_EQ(watcher->registrations(), 2u);
    EXPECT_EQ(refusals(), 2u);
}

}  // namespace
}  // namespace nv::os
