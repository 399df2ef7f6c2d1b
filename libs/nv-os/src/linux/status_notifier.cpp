#include "status_notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "nv/core/log.hpp"
#include "xembed_tray_icon.hpp"

namespace nv::os::linux_shell {

using core::fail;
using core::Result;

namespace {

constexpr std::string_view kTarget = "nv_os::tray";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// The sizes offered to hosts, which pick the nearest one to what the panel draws.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128};

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// One square image as the protocol carries it: width, height and ARGB32 pixels in network
// byte order.
GVariant* pixmap(GdkPixbuf* source, int size) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    g_object_unref(scaled);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<guchar> argb(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const guchar* from = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
            guchar* to = argb.data() + (static_cast<std::size_t>(y) * size + x) * 4;
            to[0] = from[3];
            to[1] = from[0];
            to[2] = from[1];
            to[3] = from[2];
        }
    }
    g_object_unref(rgba);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", size, size, bytes);
}

// The PNG's image; null when there is none or it cannot be read.
GdkPixbuf* decode(const std::vector<unsigned char>& png) {
    if (png.empty()) return nullptr;
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* image = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return image;
}

// The icon at the sizes a panel may want, none larger than the image itself.
GVariant* pixmaps(GdkPixbuf* image) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (image) {
        const int largest = std::min(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
        bool any = false;
        for (int size : kIconSizes) {
            if (size > largest) break;
            g_variant_builder_add_value(&builder, pixmap(image, size));
            any = true;
        }
        if (!any) g_variant_builder_add_value(&builder, pixmap(image, largest));
    }
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// dbusmenu labels mark a mnemonic with an underscore; a literal one is doubled.
std::string menu_label(std::string_view text) {
    std::string label;
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

}  // namespace

struct StatusNotifier::State {
    std::string id;
    std::string title;
    bool item_is_menu = false;
    std::string icon_name;
    std::string icon_folder;
    GVariant* icon = nullptr;
    std::function<void(std::string_view)> on_menu;
    std::function<void(const TrayEvent&)> on_event;

    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint watch = 0;
    guint host_signal = 0;
    GCancellable* cancellable = g_cancellable_new();
    // The unique bus name of the watcher that runs; empty while none does.
    std::string watcher;
    // The watcher that runs has taken the icon.
    bool registered = false;
    // A registration waits for its answer; what asks for another meanwhile leaves it for then.
    bool registering = false;
    bool register_again = false;
    // The watcher whose refusal was logged: a watcher that refuses again and again is logged once.
    std::string refusal_logged_for;
    DbusmenuServer* menu = nullptr;
    std::unique_ptr<XembedTrayIcon> fallback;

    ~State() {
        g_cancellable_cancel(cancellable);
        if (watch) g_bus_unwatch_name(watch);
        if (host_signal) g_dbus_connection_signal_unsubscribe(bus, host_signal);
        g_object_unref(cancellable);
        fallback.reset();
        if (menu) g_object_unref(menu);
        if (registration) g_dbus_connection_unregister_object(bus, registration);
        if (node) g_dbus_node_info_unref(node);
        if (icon) g_variant_unref(icon);
        if (bus) g_object_unref(bus);
    }

    void click(MouseButton button) {
        if (on_event) on_event({TrayEvent::Kind::click, button, ButtonState::up});
    }
};

namespace {

using State = StatusNotifier::State;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::string_view name(method);
    // Answered first: the handler may end the application or take a while to show a window.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
        state->click(MouseButton::left);
    } else if (name == "SecondaryActivate") {
        state->click(MouseButton::middle);
    } else if (name == "ContextMenu") {
        // Hosts that show the exported menu themselves never ask; for the others this is a
        // right click, which the application may answer.
        state->click(MouseButton::right);
    }
    // Scroll: the icon has nothing to scroll through.
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                      GError** error, gpointer data) {
    auto* state = static_cast<State*>(data);
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(state->id.c_str());
    if (name == "Title") return g_variant_new_string(state->title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconThemePath") return g_variant_new_string(state->icon_folder.c_str());
    if (name == "IconName") return g_variant_new_string(state->icon_name.c_str());
    if (name == "IconPixmap") return g_variant_ref(state->icon);
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             state->title.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(state->item_is_menu);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

const GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

// A registration on its way, with the watcher it went to.
struct Registration {
    State* state;
    std::string watcher;
};

void register_item(State& state);

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A cancelled call belongs to a state that is gone.
    if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    State& state = *registration->state;
    state.registering = false;
    // The answer of a watcher that has gone since counts for nothing.
    const bool current = registration->watcher == state.watcher;
    if (reply) {
        g_variant_unref(reply);
        if (current) {
            state.registered = true;
            core::log(core::Level::Debug, kTarget, "the tray shows the icon");
        }
    } else {
        if (current && state.refusal_logged_for != state.watcher) {
            state.refusal_logged_for = state.watcher;
            core::log(core::Level::Info, kTarget, "the tray's watcher did not take the icon; waiting for a tray",
                      {{"error", error->message}});
        }
        g_error_free(error);
    }
    if (state.register_again && !state.registered) register_item(state);
}

// The watcher takes our connection's name from the call and the object from the path. One call
// at a time: a watcher that hears from trays all the time would otherwise get a registration for
// each.
void register_item(State& state) {
    if (state.watcher.empty()) return;
    if (state.registering) {
        state.register_again = true;
        return;
    }
    state.registering = true;
    state.register_again = false;
    g_dbus_connection_call(state.bus, state.watcher.c_str(), "/StatusNotifierWatcher", kWatcher,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", kItemPath), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, state.cancellable, on_registered,
                           new Registration{&state, state.watcher});
}

// A watcher is there, at start or later: the icon registers with it and leaves the XEmbed tray.
void on_watcher(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* state = static_cast<State*>(data);
    state->watcher = owner;
    state->registered = false;
    state->fallback->set_visible(false);
    register_item(*state);
}

// No watcher, at start or since it went: the icon shows in an XEmbed tray, if one runs.
void on_no_watcher(GDBusConnection*, const gchar*, gpointer data) {
    auto* state = static_cast<State*>(data);
    state->watcher.clear();
    state->registered = false;
    state->fallback->set_visible(true);
}

// Some watchers take their name before they serve their object, and refuse what comes in
// between; a tray that registers with one later is the sign that it serves.
void on_host_registered(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!state->registered) register_item(*state);
}

void on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* state = static_cast<State*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "nv-id"));
    if (state->on_menu && id) state->on_menu(id);
}

DbusmenuServer* export_menu(const std::vector<TrayMenuItem>& entries, State* state) {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const TrayMenuItem& entry : entries) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (entry.is_separator()) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.text).c_str());
            g_object_set_data_full(G_OBJECT(item), "nv-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item), state);
        }
        dbusmenu_menuitem_child_append(root, item);
        g_object_unref(item);
    }
    DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(server, root);
    g_object_unref(root);
    return server;
}

// Hosts that look the icon up by name find it in a folder of its own.
void write_icon(const std::vector<unsigned char>& png, const std::filesystem::path& folder, State& state) {
    if (png.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string name = state.id + "-icon";
    std::ofstream out(folder / (name + ".png"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (ec || !out.flush()) {
        core::log(core::Level::Warn, kTarget, "cannot write the tray icon", {{"folder", folder.string()}});
        return;
    }
    state.icon_name = name;
    state.icon_folder = folder.string();
}

}  // namespace

StatusNotifier::StatusNotifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
StatusNotifier::~StatusNotifier() = default;

Result<std::unique_ptr<StatusNotifier>, std::string> StatusNotifier::create(
    const TrayOptions& options, const std::filesystem::path& icon_folder,
    std::function<void(std::string_view id)> on_menu, std::function<void(const TrayEvent&)> on_event) {
    auto state = std::make_unique<State>();
    state->id = options.id;
    state->title = options.tooltip;
    state->item_is_menu = options.menu_on_left_click;
    state->on_menu = std::move(on_menu);
    state->on_event = std::move(on_event);
    GdkPixbuf* image = decode(options.icon_png);
    state->icon = pixmaps(image);
    state->fallback = std::make_unique<XembedTrayIcon>(options, image, state->on_menu, state->on_event);
    if (image) g_object_unref(image);
    write_icon(options.icon_png, icon_folder, *state);

    GError* error = nullptr;
    state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!state->bus) {
        std::string text = std::string("cannot create the tray icon: ") + error->message;
        g_error_free(error);
        return fail(std::move(text));
    }
    state->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    state->registration = g_dbus_connection_register_object(state->bus, kItemPath, state->node->interfaces[0],
                                                            &kVTable, state.get(), nullptr, &error);
    if (!state->registration) {
        std::string text = std::string("cannot create the tray icon: ") + error->message;
        g_error_free(error);
        return fail(std::move(text));
    }
    state->menu = export_menu(options.menu, state.get());
    state->host_signal = g_dbus_connection_signal_subscribe(state->bus, kWatcher, kWatcher,
                                                            "StatusNotifierHostRegistered", "/StatusNotifierWatcher",
                                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_registered,
                                                            state.get(), nullptr);
    state->watch = g_bus_watch_name_on_connection(state->bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                                  on_no_watcher, state.get(), nullptr);
    return std::unique_ptr<StatusNotifier>(new StatusNotifier(std::move(state)));
}

}  // namespace nv::os::linux_shell
