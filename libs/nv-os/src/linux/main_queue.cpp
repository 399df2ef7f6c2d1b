/*
 * Carries tasks from other threads to the thread running the GLib main loop. `post` fills the
 * queue under the mutex and arranges an idle source, `drain` empties it on the loop, and `close`
 * ends the exchange.
 */
#include "main_queue.hpp"

#include <glib.h>

#include "nv/core/log.hpp"

namespace nv::os::linux_shell {

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

core::Result<void, std::string> MainQueue::post(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return {};
    }
    std::lock_guard guard(mutex_);
    if (closed_) {
        refused_.push_back(std::move(task));
        return core::fail(std::string("the event loop has ended"));
    }
    tasks_.push_back(std::move(task));
    // One source serves a whole batch: three posts before the loop turns add a single source.
    if (!scheduled_) {
        scheduled_ = true;
        // The source keeps the queue alive until it has run.
        auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, keep,
                        [](void* p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    }
    return {};
}

int MainQueue::drain(void* data) {
    MainQueue& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard guard(self.mutex_);
        // Taken in one swap, so tasks run without the lock and other threads can post meanwhile.
        // With the flag cleared under the same lock, such a post schedules a new source.
        tasks.swap(self.tasks_);
        self.scheduled_ = false;
    }
    for (auto& task : tasks) {
        // A failing task must neither stop the rest of the batch nor unwind into GLib's C code.
        try {
            task();
        } catch (const std::exception& e) {
            core::log(core::Level::Error, "nv_os::shell", "main-thread task failed", {{"error", e.what()}});
        }
    }
    return G_SOURCE_REMOVE;
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    std::deque<std::function<void()>> refused;
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
        refused.swap(refused_);
    }
    // Destroyed outside the lock: their waiters wake up.
}

}  // namespace nv::os::linux_shell
