/*
 * Runs SpeechEngine::prepare on a thread of its own and passes the result back through a block
 * shared with the owner. The thread stores the outcome or exception under the mutex, marks the
 * load ended, then calls the callback; finish() joins and returns or rethrows. An owner that goes
 * first hands the engine over with leave(), and the mutex settles which side frees it.
 */
#include "runtime_model_load.hpp"

#include <exception>
#include <utility>

#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"
#include "runtime_worker.hpp"

namespace nv::core::detail {

namespace {

void log_escaped(const std::exception_ptr& escaped) {
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception& error) {
        log(Level::Error, kRuntimeTarget, "model warm-up ended by an exception", {{"error", error.what()}});
    } catch (...) {
        log(Level::Error, kRuntimeTarget, "model warm-up ended by an exception", {{"error", "unknown exception"}});
    }
}

}  // namespace

Result<std::unique_ptr<ModelLoad>, std::string> ModelLoad::start(SpeechEngine& engine, TranscribeOptions options,
                                                                 std::function<void()> ended) {
    std::unique_ptr<ModelLoad> load(new ModelLoad());
    auto thread = spawn_thread("nv-model-load", [shared = load->shared_, &engine, options = std::move(options),
                                                 ended = std::move(ended)] {
        std::optional<CoreResult<void>> outcome;
        std::exception_ptr escaped;
        try {
            outcome = engine.prepare(options);
        } catch (...) {
            // An exception leaving a thread's function would terminate the process, so it is
            // carried over as a pointer.
            escaped = std::current_exception();
        }
        // Declared outside the lock's scope: an engine taken over is freed when this function
        // returns, after the callback and with the mutex released.
        std::unique_ptr<SpeechEngine> left;
        {
            const std::lock_guard guard(shared->mutex);
            shared->outcome = std::move(outcome);
            shared->escaped = escaped;
            shared->ended = true;
            left = std::move(shared->left);
        }
        // The flag is already set and the mutex free, so a worker woken here finds ended() true.
        ended();
        if (!left) return;
        // Nobody waits for this load any more (the worker has ended): its outcome is only told.
        if (escaped) {
            log_escaped(escaped);
        } else if (!*outcome) {
            log(Level::Warn, kRuntimeTarget, "model warm-up failed", {{"error", outcome->error().display()}});
        }
    });
    if (!thread) return fail(std::move(thread).error());
    load->thread_ = std::move(thread).value();
    return load;
}

ModelLoad::~ModelLoad() {
    if (!shared_) return;  // left to its thread
    if (thread_.joinable()) thread_.join();
    // Nobody took what the engine threw (the worker ended first): it is at least told.
    if (shared_->escaped) log_escaped(shared_->escaped);
}

bool ModelLoad::ended() const {
    const std::lock_guard guard(shared_->mutex);
    return shared_->ended;
}

CoreResult<void> ModelLoad::finish() {
    if (thread_.joinable()) thread_.join();
    // Clearing the pointer keeps the destructor from logging it again. The outcome is empty in
    // this case, so the throw must come before it is read.
    if (shared_->escaped) std::rethrow_exception(std::exchange(shared_->escaped, nullptr));
    return std::move(*shared_->outcome);
}

void ModelLoad::leave(std::unique_ptr<ModelLoad> load, std::unique_ptr<SpeechEngine> engine) {
    bool left = false;
    {
        // Checking the flag and handing over under one lock leaves no gap: a thread that has not
        // ended yet will find the engine.
        const std::lock_guard guard(load->shared_->mutex);
        if (!load->shared_->ended) {
            load->shared_->left = std::move(engine);
            left = true;
        }
    }
    if (!left) {
        load.reset();  // over already: joined before the engine goes
        return;
    }
    load->thread_.detach();
    load->shared_.reset();  // the thread holds what remains
}

}  // namespace nv::core::detail
