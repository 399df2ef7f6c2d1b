#pragma once

// A service of the test's own on the session bus (a desktop portal, a tray's watcher): its own
// connection, its well-known name and the objects it serves, answered on a thread and main
// context of its own.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace nv::os::testing {

class BusService {
public:
    // Connects, runs `prepare` on the connection in the service's context (objects served there
    // answer on the service's thread), then owns `name` and waits for it. Nothing when there is
    // no session bus or the name is taken.
    static std::unique_ptr<BusService> start(const char* name, const std::function<void(BusService&)>& prepare);
    // Releases the name and the objects, ends the thread and closes the connection.
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    GDBusConnection* bus() const { return bus_; }
    // Serves the first interface of the introspection `xml` at `path` until the service ends.
    // From `prepare` or from work given to `run` only: its calls come in the service's context.
    bool serve(const char* path, const char* xml, const GDBusInterfaceVTable& vtable, gpointer data);
    // Runs the work on the service's thread.
    void run(std::function<void()> work);

private:
    BusService() = default;

    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus_ = nullptr;
    std::vector<std::pair<guint, GDBusNodeInfo*>> objects_;
    guint name_ = 0;
    std::thread thread_;
};

}  // namespace nv::os::testing
