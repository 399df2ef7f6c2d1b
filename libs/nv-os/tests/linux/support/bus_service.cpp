/*
 * Answers bus calls on a thread that starts only after the objects are registered and the name is
 * requested. start then blocks on an Owning, shared between the waiting caller and the name
 * callbacks that run on the new thread. The list of objects has no lock: it is filled by prepare
 * before the thread exists or by work on the thread, and is read by the destructor after the join.
 */
#include "bus_service.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace nv::os::testing {

namespace {

// Whether the name came to the service, as the bus says.
struct Owning {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<bool> owned;

    void settle(bool now) {
        std::lock_guard guard(mutex);
        // The first word counts: a name lost after it was acquired leaves the answer at true.
        if (!owned) owned = now;
        settled.notify_all();
    }
};

// The bus's word on the name, to the Owning it was given with (a shared pointer of its own).
void acquired(GDBusConnection*, const gchar*, gpointer data) {
    (*static_cast<std::shared_ptr<Owning>*>(data))->settle(true);
}
void lost(GDBusConnection*, const gchar*, gpointer data) {
    (*static_cast<std::shared_ptr<Owning>*>(data))->settle(false);
}

}  // namespace

std::unique_ptr<BusService> BusService::start(const char* name, const std::function<void(BusService&)>& prepare) {
    std::unique_ptr<BusService> service(new BusService());
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    // A connection made from the address is separate from the one GLib shares within the process,
    // so the destructor can close it without cutting off other users.
    service->bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!service->bus_) return nullptr;

    // Lives until the name is released, after which the bus calls neither function.
    auto owning = std::make_shared<Owning>();
    // GDBus delivers calls and name callbacks in the context that is the thread's default at
    // registration, so it is pushed around both steps.
    g_main_context_push_thread_default(service->context_);
    // Objects come before the name, so a client that sees the name appear finds them served.
    prepare(*service);
    service->name_ = g_bus_own_name_on_connection(
        service->bus_, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, acquired, lost, new std::shared_ptr<Owning>(owning),
        [](gpointer data) { delete static_cast<std::shared_ptr<Owning>*>(data); });
    g_main_context_pop_thread_default(service->context_);
    BusService* raw = service.get();
    service->thread_ = std::thread([raw] {
        g_main_context_push_thread_default(raw->context_);
        g_main_loop_run(raw->loop_);
        g_main_context_pop_thread_default(raw->context_);
    });
    std::unique_lock lock(owning->mutex);
    // The predicate also covers a word that came before the wait began. After 10 s without one the
    // service counts as not started.
    owning->settled.wait_for(lock, std::chrono::seconds(10), [&] { return owning->owned.has_value(); });
    return owning->owned.value_or(false) ? std::move(service) : nullptr;
}

BusService::~BusService() {
    if (name_) g_bus_unown_name(name_);
    g_main_loop_quit(loop_);
    // Joined before anything the thread uses is released.
    if (thread_.joinable()) thread_.join();
    // Objects served by work on the thread are all known once it has ended.
    for (const auto& [registration, node] : objects_) {
        g_dbus_connection_unregister_object(bus_, registration);
        g_dbus_node_info_unref(node);
    }
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

bool BusService::serve(const char* path, const char* xml, const GDBusInterfaceVTable& vtable, gpointer data) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (!node) return false;
    const guint registration =
        g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable, data, nullptr, nullptr);
    if (!registration) {
        g_dbus_node_info_unref(node);
        return false;
    }
    // The node is kept with its registration, to be released after the object is unregistered.
    objects_.emplace_back(registration, node);
    return true;
}

// Does not wait for the work when it has to be queued for the service's thread. Called on that
// thread, or from prepare, it runs the work at once.
void BusService::run(std::function<void()> work) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace nv::os::testing
