#pragma once

// The one record that the shell, the commands, the bridges and the services share. The setup
// builds it once and stores it in the application handle; it then lives until the process ends.
// Every changing field has a lock of its own, held only for one copy, replacement or look-up.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nv/app/data_problems.hpp"
#include "nv/app/error.hpp"
#include "nv/app/lib.hpp"
#include "nv/asr/manifest.hpp"
#include "nv/asr/store.hpp"
#include "nv/cloud/hybrid.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/events.hpp"
#include "nv/core/runtime.hpp"
#include "nv/core/settings.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "nv/store/store.hpp"
#include "nv/text/processor.hpp"

namespace nv::app {

class App;

// A value behind its own mutex.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }
    // Runs `f` on the value under the lock; `f` must not call into other components or wait.
    template <class F>
    auto with(F&& f) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    auto with(F&& f) const {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(std::as_const(value_));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
    // Built once, by the setup; the fields not named start empty, Idle and false.
    AppState(Paths paths, std::shared_ptr<store::Store> store, core::Settings settings,
             core::DictationHandle dictation, std::optional<hotkey::MacHotkey> hotkey,
             std::optional<std::string> hotkey_error, std::shared_ptr<text::PipelineLock> text,
             asr::Catalog catalog, std::shared_ptr<cloud::SharedPlan> plan,
             std::optional<std::string> api_key, core::Clock::time_point meeting_activity);

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Rebuilds the plan the hybrid engine follows from the settings, the dictionary and the key
    // in force. Never fails.
    void refresh_cloud_plan();
    // Rebuilds the clean-up rules from the stored dictionary and snippets, then the plan. On a
    // store error the old rules and plan stay.
    core::CoreResult<void> rebuild_text_pipeline();

    // Fixed.
    std::filesystem::path data_dir;
    std::filesystem::path db_path;
    std::filesystem::path models_dir;
    std::filesystem::path logs_dir;
    std::shared_ptr<store::Store> store;

    Guarded<core::Settings> settings;
    // Held through each change of what the settings put in force, so that the changes happen
    // one after the other, each whole: a settings change from its comparison to its last
    // hand-over, the start and end of a shortcut capture, a restart of the hotkey. Taken before
    // any other lock of this record.
    std::mutex settings_change;
    // Under `settings_change`: a page records a new shortcut, so the dictation chord is paused
    // and the extra shortcuts are off.
    bool capturing_shortcut = false;

    // Fixed; usable from any thread at once.
    core::DictationHandle dictation;

    // `hotkey` is taken before `hotkey_error` where both are needed, never the other way round;
    // a new chord is handed to the running hotkey under `hotkey`. Its receiving end of the
    // hotkey's events is never read: the hotkey bridge takes one of its own.
    Guarded<std::optional<hotkey::MacHotkey>> hotkey;
    Guarded<std::optional<std::string>> hotkey_error;
    Guarded<std::vector<std::string>> shortcut_problems;

    // Set by the setup before the state is stored, then fixed: damage the main window tells of.
    std::optional<SettingsReset> settings_reset;
    std::optional<DatabaseDamage> database_damage;

    // Replaced whole; the worker's text processor reads the same one.
    std::shared_ptr<text::PipelineLock> text;

    // Fixed.
    asr::Catalog catalog;
    asr::ModelStore models;

    // Replaced whole; the hybrid engine reads the same one.
    std::shared_ptr<cloud::SharedPlan> plan;

    // May be held while the store counts receipts.
    Guarded<std::optional<std::string>> api_key;
    Guarded<std::map<std::string, CancelFlag>> downloads;
    // Physical pixels; kept for the life of the process only.
    Guarded<std::optional<std::pair<std::int32_t, std::int32_t>>> recorder_position;
    Guarded<core::Clock::time_point> meeting_activity;
    Guarded<core::DictationState> state{core::DictationState::Idle};
    std::atomic<bool> call_meeting{false};
};

// The state for a command: until the setup has stored it, a failure whose text holds
// "not managed", which the pages retry.
core::Result<std::shared_ptr<AppState>, CommandError> command_state(const App& app);

}  // namespace nv::app
