#pragma once

// The desktop's Settings portal, of the test's own, with only the colour scheme: served on the
// session bus (a bus of the test's own, see private_bus.hpp, so that no installed portal holds
// the name), and changed by the test as a desktop would.

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <vector>

#include "bus_service.hpp"

namespace nv::os::testing {

class SettingsPortal {
public:
    // `scheme`: 0 no preference, 1 dark, 2 light. `has_read_one`: a current portal, else one from
    // before ReadOne. Nothing when there is no session bus or the name is taken.
    static std::unique_ptr<SettingsPortal> start(guint32 scheme, bool has_read_one = true);

    // The desktop switches its scheme, to each of these in turn.
    void change(const std::vector<guint32>& schemes);
    void change(guint32 scheme) { change(std::vector<guint32>{scheme}); }

private:
    explicit SettingsPortal(guint32 scheme) : scheme_(scheme) {}

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);

    std::atomic<guint32> scheme_;
    std::unique_ptr<BusService> service_;
};

}  // namespace nv::os::testing
