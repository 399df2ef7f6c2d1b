/*
 * Plays the desktop's tray on the session bus: it takes the watcher's name, notes where an icon
 * registers, and then questions and clicks that icon over the same connection. on_call stores the
 * icon's address under the mutex and wakes wait_for_item, which copies the address and makes its
 * bus calls with the lock released; click and activate copy it in the same way. In a slow start no
 * object is served at first: a message filter notices the first registration, and only then is the
 * object served and a tray announced.
 */
#include "tray_host.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>

#include "bus_service.hpp"

namespace nv::app::testing {

namespace {

// GDBus checks incoming calls against this description before it passes them on, so on_call can
// unpack its arguments without testing their types.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

}  // namespace

// Shared between the test's thread and the callbacks, which get it as a raw pointer. It therefore
// has to stay at one address and outlive the service.
struct TrayHost::State {
    // Guards serving, refused and item.
    std::mutex mutex;
    std::condition_variable cv;
    // The watcher serves its object.
    bool serving = false;
    // A registration came while the watcher did not serve its object yet.
    bool refused = false;
    // The registered item: its bus name and object path.
    std::optional<std::pair<std::string, std::string>> item;
    // Zero when no filter was added, as in a quick start.
    guint filter = 0;
    // Last, so that it ends first: no call comes in once it has gone.
    std::unique_ptr<nv::os::testing::BusService> service;

    // Needs a started service; the pointer is null until BusService::start has succeeded.
    GDBusConnection* bus() const { return service->bus(); }

    ~State() {
        // The filter holds a raw pointer to this State, so it is taken off here, before the
        // members go and while the connection still exists. After a failed start there is no
        // service left to ask.
        if (filter && service) g_dbus_connection_remove_filter(service->bus(), filter);
    }
};

namespace {

// Answers both methods of the watcher, but only an icon's registration leaves a trace; a host's
// registration is just acknowledged.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<TrayHost::State*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item names either its object path (on the caller's connection) or a bus name.
        std::string path = service && service[0] == '/' ? service : "/StatusNotifierItem";
        // For example, "/Tray" from the sender ":1.42" is stored as (":1.42", "/Tray"), while
        // "org.example.Icon" is stored as ("org.example.Icon", "/StatusNotifierItem").
        std::string name = service && service[0] == '/' ? sender : service;
        {
            std::lock_guard guard(state->mutex);
            // A later registration replaces an earlier one, so the methods of TrayHost talk to the
            // latest icon.
            state->item = std::make_pair(name, path);
        }
        state->cv.notify_all();
    }
    // Neither method returns a value, so the reply is empty. Without a reply the caller would wait
    // until its call times out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                      gpointer) {
    // Tells icons that a tray is there to show them, though no separate host has registered.
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // What remains is the list of registered items, which stays empty even after an icon has
    // registered.
    return g_variant_new_strv(nullptr, 0);
}

// There is no setter because the described properties are read-only.
const GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

// Calls a method and blocks for its answer for up to 5 seconds. Null stands for every failure, a
// reply of another type than reply_type included, and the error itself is dropped. The caller owns
// the reply; floating args are consumed.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* args, const char* reply_type) {
    return g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, args,
                                       reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
}

// A property of the item, or nothing when it cannot be read.
GVariant* property(GDBusConnection* bus, const std::string& name, const std::string& path, const char* property) {
    GVariant* reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Unpacking the variant gives value a reference of its own, so it survives the reply and the
    // caller must release it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::string string_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                            const char* name_of_property) {
    GVariant* value = property(bus, name, path, name_of_property);
    if (!value) return {};
    std::string text;
    // Both types are read by the same getter, and the menu's address may come as an object path. A
    // value of another type reads as an empty string, just like a property that cannot be read.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
        text = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    return text;
}

// The top-level entries of a dbusmenu layout: (id, label), separators with an empty label.
std::vector<std::pair<int, std::string>> menu_entries(GDBusConnection* bus, const std::string& name,
                                                      const std::string& menu) {
    std::vector<std::pair<int, std::string>> entries;
    const gchar* none[] = {nullptr};
    // Asks from the root entry 0 down through all levels (-1); the empty list of names asks for
    // every property.
    GVariant* reply = call(bus, name, menu, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
    if (!reply) return entries;
    // The reply is the layout's revision followed by the root entry, and an entry is its id, its
    // properties and its children. Hence index 1 here and index 2 for the children.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child is wrapped in a variant, because a D-Bus type cannot contain itself.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        GVariant* grandchildren = nullptr;
        // The @ formats hand out new references, which are released at the end of the round.
        g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grandchildren);
        const gchar* label = nullptr;
        std::string text;
        // The label is borrowed from props, so it is copied before props is released.
        if (g_variant_lookup(props, "label", "&s", &label) && label) text = label;
        entries.emplace_back(id, text);
        g_variant_unref(props);
        g_variant_unref(grandchildren);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}


// Sees the registrations that come in, also those that reach no object yet.
GDBusMessage* watch_registrations(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_member(message), "RegisterStatusNotifierItem") == 0) {
        auto* state = static_cast<TrayHost::State*>(data);
        std::lock_guard guard(state->mutex);
        if (!state->serving) state->refused = true;
        state->cv.notify_all();
    }
    // Handing the message back lets it go on its normal way; null would swallow it.
    return message;
}

// The object is registered without the lock, which covers the flag alone.
void serve(TrayHost::State* state, nv::os::testing::BusService& service) {
    const bool served = service.serve("/StatusNotifierWatcher", kIntrospection, kVTable, state);
    std::lock_guard guard(state->mutex);
    state->serving = served;
}

}  // namespace

TrayHost::TrayHost(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because State is complete only in this file.
TrayHost::~TrayHost() = default;

std::unique_ptr<TrayHost> TrayHost::start() { return start(false); }

std::unique_ptr<TrayHost> TrayHost::start_slowly() { return start(true); }

std::unique_ptr<TrayHost> TrayHost::start(bool slowly) {
    auto state = std::make_unique<State>();
    // Stays valid when the unique_ptr moves into the TrayHost, since the State itself does not
    // move.
    State* raw = state.get();
    // Gets the service as an argument because state->service is assigned only after
    // BusService::start has returned.
    const auto prepare = [&](nv::os::testing::BusService& service) {
        if (slowly) {
            raw->filter = g_dbus_connection_add_filter(service.bus(), watch_registrations, raw, nullptr);
        } else {
            serve(raw, service);
        }
    };
    state->service = nv::os::testing::BusService::start("org.kde.StatusNotifierWatcher", prepare);
    if (!state->service) return nullptr;
    if (slowly) {
        // Serves once an icon's registration has been refused, and then says that a tray is
        // there, as a tray that registers with the watcher makes it do.
        {
            std::unique_lock lock(state->mutex);
            // Returning here destroys the State, which takes the filter off and ends the service.
            if (!state->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state->refused; })) return nullptr;
        }
        // The lock is released by now, as serve takes the same mutex. The object must be served
        // before the signal goes out: an icon that registers again on hearing it has to find the
        // object there.
        state->service->run([raw] {
            serve(raw, *raw->service);
            g_dbus_connection_emit_signal(raw->bus(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierHostRegistered", nullptr, nullptr);
        });
    }
    return std::unique_ptr<TrayHost>(new TrayHost(std::move(state)));
}

std::optional<TrayHost::Item> TrayHost::wait_for_item(std::chrono::milliseconds timeout) {
    std::pair<std::string, std::string> where;
    {
        std::unique_lock lock(state_->mutex);
        // An icon that registered before this call is answered at once.
        if (!state_->cv.wait_for(lock, timeout, [&] { return state_->item.has_value(); })) return std::nullopt;
        where = *state_->item;
    }
    // The lock is free from here on: each read may block for seconds, and on_call needs the mutex
    // to take a registration.
    Item item;
    item.id = string_property(state_->bus(), where.first, where.second, "Id");
    item.title = string_property(state_->bus(), where.first, where.second, "Title");
    item.status = string_property(state_->bus(), where.first, where.second, "Status");
    if (GVariant* tooltip = property(state_->bus(), where.first, where.second, "ToolTip")) {
        // The type is checked before unpacking. The fields are an icon name, icon images, a title
        // and a text, so index 2 is the title.
        if (g_variant_is_of_type(tooltip, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
            const gchar* title = nullptr;
            g_variant_get_child(tooltip, 2, "&s", &title);
            item.tooltip = title;
        }
        g_variant_unref(tooltip);
    }
    // When the property cannot be read, item_is_menu keeps its default of true; a value that is no
    // boolean makes it false.
    if (GVariant* is_menu = property(state_->bus(), where.first, where.second, "ItemIsMenu")) {
        item.item_is_menu = g_variant_is_of_type(is_menu, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(is_menu);
        g_variant_unref(is_menu);
    }
    if (GVariant* pixmaps = property(state_->bus(), where.first, where.second, "IconPixmap")) {
        if (g_variant_is_of_type(pixmaps, G_VARIANT_TYPE("a(iiay)"))) {
            for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
                gint32 width = 0;
                gint32 height = 0;
                GVariant* bytes = nullptr;
                g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
                // A whole image: four bytes for each pixel.
                if (width == height && g_variant_n_children(bytes) == static_cast<gsize>(width) * height * 4) {
                    // One number describes the image because only square ones get here. A 22 by 22
                    // image needs 22 * 22 * 4 = 1936 bytes; with any other count it is left out.
                    item.icon_sizes.push_back(width);
                }
                g_variant_unref(bytes);
            }
        }
        g_variant_unref(pixmaps);
    }
    // The menu is an object of its own under the icon's bus name.
    const std::string menu = string_property(state_->bus(), where.first, where.second, "Menu");
    for (const auto& [id, label] : menu_entries(state_->bus(), where.first, menu)) item.menu.push_back(label);
    return item;
}

bool TrayHost::click(const std::string& label) {
    std::pair<std::string, std::string> where;
    {
        std::lock_guard guard(state_->mutex);
        if (!state_->item) return false;
        where = *state_->item;
    }
    // The menu is read afresh, so the click carries the id that the entry has now. The first entry
    // with the label is taken.
    const std::string menu = string_property(state_->bus(), where.first, where.second, "Menu");
    for (const auto& [id, text] : menu_entries(state_->bus(), where.first, menu)) {
        if (text != label) continue;
        // Sent without waiting for the answer: "Quit" may end the application before it answers.
        g_dbus_connection_call(state_->bus(), where.first.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        // The call has only been queued; the flush writes it out. True means that the click was
        // sent, not that the application acted on it.
        return g_dbus_connection_flush_sync(state_->bus(), nullptr, nullptr);
    }
    return false;
}

bool TrayHost::activate(const std::string& method) {
    std::pair<std::string, std::string> where;
    {
        std::lock_guard guard(state_->mutex);
        if (!state_->item) return false;
        where = *state_->item;
    }
    // The two zeros are the click's screen position.
    GVariant* reply = call(state_->bus(), where.first, where.second, "org.kde.StatusNotifierItem", method.c_str(),
                           g_variant_new("(ii)", 0, 0), "()");
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace nv::app::testing
