/*
 * Loads whisper.cpp models and runs them on samples, with the library's log routed into ours. The
 * library reports failure as a null or a code, so on_log joins log pieces into lines, emit keeps
 * the latest error line per thread, and take_last_error turns it into the reason returned. This
 * needs route_whisper_log to have been called; without it the fallback texts are used. last_error
 * is cleared before each load or run so that no older failure is reported.
 */
#include "whisper_cpp.hpp"

#include <exception>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <whisper.h>

#include "nv/core/log.hpp"
#include "nv/core/text.hpp"

namespace nv::asr {

namespace {

constexpr std::string_view kLogTarget = "whisper_cpp";

// The last error line whisper.cpp wrote on this thread: its only description of a failure.
thread_local std::string last_error;

void emit(ggml_log_level level, std::string_view line) {
    line = core::trim(line);
    if (line.empty()) return;
    core::Level ours = core::Level::Debug;
    switch (level) {
        case GGML_LOG_LEVEL_ERROR:
            ours = core::Level::Error;
            last_error.assign(line);
            break;
        case GGML_LOG_LEVEL_WARN: ours = core::Level::Warn; break;
        case GGML_LOG_LEVEL_DEBUG: ours = core::Level::Trace; break;
        // Model loading and every run write dozens of info lines: details, not news.
        default: ours = core::Level::Debug; break;
    }
    core::log(ours, kLogTarget, line);
}

// Pieces arrive without line ends and continue with GGML_LOG_LEVEL_CONT; lines are kept
// per thread until they are complete.
void on_log(ggml_log_level level, const char* text, void*) {
    thread_local std::string pending;
    thread_local ggml_log_level pending_level = GGML_LOG_LEVEL_INFO;
    try {
        if (level != GGML_LOG_LEVEL_CONT) {
            // A new level means a new message: an unfinished line goes out under its own level
            // first.
            if (!pending.empty()) emit(pending_level, pending);
            pending.clear();
            pending_level = level;
        }
        if (text != nullptr) pending += text;
        std::size_t end = 0;
        // One piece may end several lines; what follows the last line end waits. "failed to " as
        // an error and then "open\n" as a continuation give one error line, "failed to open".
        while ((end = pending.find('\n')) != std::string::npos) {
            emit(pending_level, std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
        }
    } catch (...) {
        // A log line is never worth an exception inside the library.
    }
}

std::string take_last_error(std::string_view fallback) {
    std::string reason = last_error.empty() ? std::string(fallback) : std::move(last_error);
    last_error.clear();
    return reason;
}

whisper_context* init_context(const std::string& path, bool use_gpu) {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = use_gpu;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    return whisper_init_from_file_with_params_no_state(path.c_str(), params);
}

}  // namespace

void WhisperStateFree::operator()(whisper_state* state) const { whisper_free_state(state); }

// The log callback is global to the process; repeated calls, from several threads too, install it
// once.
void route_whisper_log() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(on_log, nullptr); });
}

// whisper_lang_id gives -1 for an unknown language. It also takes full English names such as
// "german".
bool whisper_knows_language(const std::string& code) { return whisper_lang_id(code.c_str()) >= 0; }

core::Result<WhisperModel, std::string> load_whisper(const std::string& path, std::int32_t threads,
                                                     std::string language) {
    try {
        last_error.clear();
        whisper_context* context = init_context(path, true);
        if (context == nullptr) {
            // The GPU attempt's reason is taken before the CPU attempt can overwrite it, and it is
            // the one reported if both fail.
            std::string first_reason = take_last_error("whisper.cpp could not load the model");
            context = init_context(path, false);
            if (context == nullptr) return core::fail(std::move(first_reason));
        }
        WhisperModel model;
        // Owned from here on, so the early return below frees the context.
        model.context.reset(context, whisper_free);
        model.state.reset(whisper_init_state(context));
        if (!model.state) return core::fail(take_last_error("whisper.cpp could not create a state"));
        model.language = std::move(language);
        model.threads = threads;
        return model;
    } catch (const std::exception& error) {
        return core::fail(std::string(error.what()));
    }
}

// params.language points into `language`, so the string must outlive the returned params;
// run_whisper passes the model's own.
whisper_full_params whisper_params(std::int32_t threads, const std::string& language) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = threads;
    params.translate = false;
    // Each run starts without the text of the one before, though the state is reused.
    params.no_context = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    // No language makes whisper.cpp detect it first.
    params.language = language.empty() ? nullptr : language.c_str();
    return params;
}

// Results are read back from model.state, which the next run overwrites, so they are copied out
// here. A run with no segments succeeds with empty text.
core::Result<WhisperText, std::string> run_whisper(WhisperModel& model, std::span<const float> samples) {
    const whisper_full_params params = whisper_params(model.threads, model.language);
    try {
        last_error.clear();
        const int status = whisper_full_with_state(model.context.get(), model.state.get(), params, samples.data(),
                                                   static_cast<int>(samples.size()));
        if (status != 0) return core::fail(take_last_error(fmt::format("whisper.cpp failed with code {}", status)));
        WhisperText result;
        const int segments = whisper_full_n_segments_from_state(model.state.get());
        for (int i = 0; i < segments; ++i) {
            if (const char* text = whisper_full_get_segment_text_from_state(model.state.get(), i)) result.text += text;
        }
        const int language_id = whisper_full_lang_id_from_state(model.state.get());
        // A negative id means no language is known; result.language then stays as constructed.
        if (language_id >= 0) {
            if (const char* code = whisper_lang_str(language_id)) result.language = code;
        }
        return result;
    } catch (const std::exception& error) {
        return core::fail(std::string(error.what()));
    }
}

}  // namespace nv::asr
