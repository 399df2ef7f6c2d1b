#pragma once

// A model warm-up on a thread of its own, so that the dictation worker goes on recording while a
// model loads. Private to the library.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "nv/core/ports.hpp"
#include "nv/core/result.hpp"

namespace nv::core::detail {

// One load of a model through SpeechEngine::prepare on the thread "nv-model-load". While it
// runs, the engine belongs to that thread: nothing else may call the engine until finish()
// has returned, except recognitions for which the engine says it needs no model.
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
    bool ended() const;

    // Waits for the load's end and gives its outcome. What the engine threw escapes here, on
    // the caller's thread, as it would have had the caller loaded the model itself.
    CoreResult<void> finish();

    // Lets a load still running go on with nobody waiting for it: its thread takes `engine`, the
    // one it loads into, and frees it once the load is over. A load that is over is joined.
    static void leave(std::unique_ptr<ModelLoad> load, std::unique_ptr<SpeechEngine> engine);

private:
    // Between the load's thread and the worker.
    struct Shared {
        std::mutex mutex;
        bool ended = false;
        std::optional<CoreResult<void>> outcome;  // set whenever the engine returned
        std::exception_ptr escaped;
        std::unique_ptr<SpeechEngine> left;  // the engine of a load nobody waits for
    };

    ModelLoad() = default;

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};

}  // namespace nv::core::detail
