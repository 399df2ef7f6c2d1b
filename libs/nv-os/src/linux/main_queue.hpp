#pragma once

// Work for the thread that runs the GLib main loop, from any thread. A task queued after the
// loop has ended, or still waiting when it ends, is dropped, and whoever waits for its answer
// learns so instead of waiting forever. A dropped task is destroyed on the main thread all the
// same (one refused after the end, at the next `close`): what it holds may be the main thread's
// alone to release, as WebKit's objects are.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "nv/core/result.hpp"

namespace nv::os::linux_shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    // The calling thread becomes the main thread.
    MainQueue();

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // Runs the task inline on the main thread, else queues it; fails once the queue is closed
    // (the task then waits, unrun, for the next `close`).
    core::Result<void, std::string> post(std::function<void()> task);

    // Runs `f` on the main thread and returns its answer; nothing when the loop ended first.
    template <class F>
    auto call(F&& f) -> std::optional<std::invoke_result_t<F&>> {
        using T = std::invoke_result_t<F&>;
        if (on_main_thread()) return f();
        struct Answer {
            std::mutex mutex;
            std::condition_variable cv;
            std::optional<T> value;
            bool finished = false;
        };
        auto answer = std::make_shared<Answer>();
        // Marks the answer finished when the task runs or is dropped unrun.
        struct Finisher {
            explicit Finisher(std::shared_ptr<Answer> a) : answer(std::move(a)) {}
            Finisher(const Finisher&) = delete;
            Finisher& operator=(const Finisher&) = delete;
            std::shared_ptr<Answer> answer;
            ~Finisher() {
                if (!answer) return;
                std::lock_guard guard(answer->mutex);
                answer->finished = true;
                answer->cv.notify_all();
            }
        };
        auto finisher = std::make_shared<Finisher>(answer);
        const auto posted = post([f = std::forward<F>(f), finisher]() mutable {
            auto value = f();
            std::lock_guard guard(finisher->answer->mutex);
            finisher->answer->value.emplace(std::move(value));
        });
        finisher.reset();
        if (!posted) return std::nullopt;
        std::unique_lock lock(answer->mutex);
        answer->cv.wait(lock, [&] { return answer->finished; });
        return std::move(answer->value);
    }

    // Drops every waiting task, and those refused since the last call, and refuses new ones;
    // called on the main thread when the loop ends, and again once nothing else can post.
    void close();

private:
    static int drain(void* self);

    const std::thread::id main_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::function<void()>> refused_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace nv::os::linux_shell
