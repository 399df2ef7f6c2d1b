#pragma once

// A model warm-up on a thread of its own, so that the dictation worker goes on recording while a
// model loads. Private to the library.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "nv/core/ports.hpp"
#include "nv/core/result.hpp"

namespace nv::core::detail {

// One load of a model through SpeechEngine::prepare on the thread "nv-model-load". While it
// runs, the engine belongs to that thread: nothing else may call the engine until finish()
// has returned.
class ModelLoad {
public:
    // Starts loading the options' model. `ended` runs on the load's thread once the load is over
    // (it wakes the worker). Fails with the system's reason when no thread can be started.
    static Result<std::unique_ptr<ModelLoad>, std::string> start(SpeechEngine& engine, TranscribeOptions options,
                                                                 std::function<void()> ended);

    // Waits for a load still running: the engine must not be freed under it.
    ~ModelLoad();
    ModelLoad(const ModelLoad&) = delete;
    ModelLoad& operator=(const ModelLoad&) = delete;

    // True once the load is over; finish() then returns without waiting for the model.
    bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }

    // Waits for the load's end and gives its outcome. What the engine threw escapes here, on
    // the caller's thread, as it would have had the caller loaded the model itself.
    CoreResult<void> finish();

private:
    ModelLoad() = default;

    std::thread thread_;
    std::atomic<bool> ended_{false};
    // Written by the load's thread, read after joining it.
    std::optional<CoreResult<void>> outcome_;
    std::exception_ptr escaped_;
};

}  // namespace nv::core::detail
