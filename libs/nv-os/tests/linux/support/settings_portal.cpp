/*
 * Answers reads of one setting, the colour scheme, on a bus name held through BusService, and
 * announces changes to it by signal. The test's calls write scheme_ and on_call reads it for each
 * request, so a client sees the same value whether it asks or listens. The value is atomic, which
 * lets the two run on different threads.
 */
#include "settings_portal.hpp"

namespace nv::os::testing {

namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// The Settings interface of a current portal, and of one from before ReadOne.
constexpr const char* kCurrentPortal = R"xml(
<node><interface name="org.freedesktop.portal.Settings">
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>)xml";
// Without ReadOne in the interface, a client has to fall back to Read.
constexpr const char* kOldPortal = R"xml(
<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>)xml";

}  // namespace

// The portal is on the heap before serving begins, so the pointer handed over as callback data
// stays valid when the unique_ptr is moved to the caller. When the service does not start, the
// portal is destroyed here and the caller gets null.
std::unique_ptr<SettingsPortal> SettingsPortal::start(guint32 scheme, bool has_read_one) {
    auto portal = std::unique_ptr<SettingsPortal>(new SettingsPortal(scheme));
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    portal->service_ = BusService::start("org.freedesktop.portal.Desktop", [&](BusService& s) {
        s.serve(kPortalPath, has_read_one ? kCurrentPortal : kOldPortal, vtable, portal.get());
    });
    return portal->service_ ? std::move(portal) : nullptr;
}

void SettingsPortal::change(const std::vector<guint32>& schemes) {
    GDBusConnection* bus = service_->bus();
    for (const guint32 scheme : schemes) {
        // Stored before the signal goes out, so that a client that reads on hearing it does not
        // get the earlier scheme. With schemes 1 then 2, a read prompted by the first signal may
        // already give 2.
        scheme_ = scheme;
        g_dbus_connection_emit_signal(bus, nullptr, kPortalPath, kSettings, "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                    g_variant_new_uint32(scheme)),
                                      nullptr);
    }
    // Waits until the queued signals are written to the bus; it does not wait for clients to
    // handle them.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void SettingsPortal::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* portal = static_cast<SettingsPortal*>(data);
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    // The & makes both texts point into parameters, so they are not freed here.
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (!g_str_equal(space, "org.freedesktop.appearance") || !g_str_equal(key, "color-scheme")) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    GVariant* value = g_variant_new_uint32(portal->scheme_);
    // Read boxes the value once more than ReadOne, as portals have always done.
    if (g_str_equal(method, "Read")) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

}  // namespace nv::os::testing
