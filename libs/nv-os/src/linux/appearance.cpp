#include "nv/os/appearance_gtk.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "nv/core/log.hpp"

namespace nv::os::linux_shell {

namespace {

constexpr std::string_view kTarget = "nv_os::appearance";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// The portal's values of "color-scheme".
constexpr guint32 kPreferDark = 1;
constexpr guint32 kPreferLight = 2;

// The scheme inside a reply's value. Older portals answer Read with the value boxed twice.
std::optional<guint32> scheme_of(GVariant* value) {
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<guint32> scheme;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(inner);
    g_variant_unref(inner);
    return scheme;
}

}  // namespace

struct Appearance::State {
    GtkSettings* settings = gtk_settings_get_default();
    // GTK's own choice (from its settings files), which stands while the desktop states none.
    gboolean gtk_prefers_dark = FALSE;
    GDBusConnection* bus = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    guint subscription = 0;
    // A change arrived: an answer to the first reading that comes after it is older.
    bool changed = false;
    // The latest change not applied yet, and the idle source that applies it.
    guint32 latest = 0;
    GSource* idle = nullptr;
    // The first reading has its answer, or has none to come.
    bool answered = false;

    ~State() {
        if (idle) {
            g_source_destroy(idle);
            g_source_unref(idle);
        }
        g_cancellable_cancel(cancellable);
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (bus) g_object_unref(bus);
        g_object_unref(cancellable);
    }

    void apply(guint32 scheme) {
        const gboolean dark = scheme == kPreferDark ? TRUE : scheme == kPreferLight ? FALSE : gtk_prefers_dark;
        core::log(core::Level::Debug, kTarget, "the desktop's colour scheme",
                  {{"color-scheme", std::to_string(scheme)}, {"dark", dark ? "yes" : "no"}});
        gboolean now = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
        if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    }

    // Restyling every window takes a while: a burst of changes is applied once, with its last
    // value, when the main loop has nothing else to do.
    void apply_later(guint32 scheme) {
        changed = true;
        latest = scheme;
        if (idle) return;
        idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer data) -> gboolean {
                auto* state = static_cast<State*>(data);
                g_source_unref(state->idle);
                state->idle = nullptr;
                state->apply(state->latest);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(idle, g_main_context_get_thread_default());
    }

    void read(const char* method, GAsyncReadyCallback done) {
        g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, done, this);
    }

    // Applies the answer to the first reading unless a change came before it; false when the
    // answer holds no scheme.
    bool take(GVariant* reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const std::optional<guint32> scheme = scheme_of(value);
        g_variant_unref(value);
        if (scheme && !changed) apply(*scheme);
        return scheme.has_value();
    }
};

namespace {

using State = Appearance::State;

void no_scheme(const GError* error) {
    core::log(core::Level::Debug, kTarget, "the desktop names no colour scheme; GTK's settings stand",
              {{"error", error ? error->message : "the answer holds no scheme"}});
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // A cancelled reading belongs to a state that is gone.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            no_scheme(error);
            static_cast<State*>(data)->answered = true;
        }
        g_error_free(error);
        return;
    }
    auto* state = static_cast<State*>(data);
    if (!state->take(reply)) no_scheme(nullptr);
    state->answered = true;
    g_variant_unref(reply);
}

void on_read_one(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // Portals older than ReadOne answer Read only.
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
            static_cast<State*>(data)->read("Read", on_read);
        } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            no_scheme(error);
            static_cast<State*>(data)->answered = true;
        }
        g_error_free(error);
        return;
    }
    auto* state = static_cast<State*>(data);
    if (!state->take(reply)) no_scheme(nullptr);
    state->answered = true;
    g_variant_unref(reply);
}

void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
    auto* state = static_cast<State*>(data);
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_str_equal(space, kNamespace) && g_str_equal(key, kKey)) {
        if (const std::optional<guint32> scheme = scheme_of(value)) state->apply_later(*scheme);
    }
    g_variant_unref(value);
}

}  // namespace

Appearance::Appearance(std::unique_ptr<State> state) : state_(std::move(state)) {}
Appearance::~Appearance() = default;

void Appearance::await_scheme(std::chrono::milliseconds limit) {
    // Without a bus nothing was asked, and GTK's own settings stand already.
    if (!state_->bus) return;
    bool late = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (!state_->answered && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(timer);
}

std::unique_ptr<Appearance> Appearance::start() {
    auto state = std::make_unique<State>();
    if (!state->settings) return std::unique_ptr<Appearance>(new Appearance(std::move(state)));
    g_object_get(state->settings, "gtk-application-prefer-dark-theme", &state->gtk_prefers_dark, nullptr);
    GError* error = nullptr;
    state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!state->bus) {
        no_scheme(error);
        g_error_free(error);
        return std::unique_ptr<Appearance>(new Appearance(std::move(state)));
    }
    state->subscription = g_dbus_connection_signal_subscribe(state->bus, kPortal, kSettings, "SettingChanged",
                                                             kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             on_changed, state.get(), nullptr);
    // Not waited for: a portal that has to start first may take a while, and the pages follow
    // a later change of the setting as well.
    state->read("ReadOne", on_read_one);
    return std::unique_ptr<Appearance>(new Appearance(std::move(state)));
}

}  // namespace nv::os::linux_shell
