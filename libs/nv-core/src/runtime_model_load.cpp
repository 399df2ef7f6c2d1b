#include "runtime_model_load.hpp"

#include <exception>
#include <utility>

#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"
#include "runtime_worker.hpp"

namespace nv::core::detail {

Result<std::unique_ptr<ModelLoad>, std::string> ModelLoad::start(SpeechEngine& engine, TranscribeOptions options,
                                                                 std::function<void()> ended) {
    std::unique_ptr<ModelLoad> load(new ModelLoad());
    ModelLoad* self = load.get();
    auto thread = spawn_thread("nv-model-load", [self, &engine, options = std::move(options),
                                                 ended = std::move(ended)] {
        try {
            self->outcome_ = engine.prepare(options);
        } catch (...) {
            self->escaped_ = std::current_exception();
        }
        self->ended_.store(true, std::memory_order_release);
        ended();
    });
    if (!thread) return fail(std::move(thread).error());
    load->thread_ = std::move(thread).value();
    return load;
}

ModelLoad::~ModelLoad() {
    if (thread_.joinable()) thread_.join();
    // Nobody took what the engine threw (the worker ended first): it is at least told.
    if (escaped_) {
        try {
            std::rethrow_exception(escaped_);
        } catch (const std::exception& error) {
            log(Level::Error, kRuntimeTarget, "model warm-up ended by an exception", {{"error", error.what()}});
        } catch (...) {
            log(Level::Error, kRuntimeTarget, "model warm-up ended by an exception", {{"error", "unknown exception"}});
        }
    }
}

CoreResult<void> ModelLoad::finish() {
    if (thread_.joinable()) thread_.join();
    if (escaped_) std::rethrow_exception(std::exchange(escaped_, nullptr));
    return std::move(*outcome_);  // set whenever the engine returned
}

}  // namespace nv::core::detail
