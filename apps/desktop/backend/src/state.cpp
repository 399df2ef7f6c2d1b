/*
 * Builds the state shared by the application's commands from parts opened elsewhere, and gives
 * commands checked access to it.
 */
#include "nv/app/state.hpp"

#include "nv/app/app.hpp"

namespace nv::app {

// The model store is built from the member models_dir, since the path in the parameter has been
// moved from by then. Members are initialised in the order of their declaration, so models_dir
// must be declared before models.
AppState::AppState(Paths paths, std::shared_ptr<store::Store> store_, core::Settings settings_,
                   core::DictationHandle dictation_, std::optional<hotkey::MacHotkey> hotkey_,
                   std::optional<std::string> hotkey_error_, std::shared_ptr<text::PipelineLock> text_,
                   asr::Catalog catalog_, std::shared_ptr<cloud::SharedPlan> plan_,
                   std::optional<std::string> api_key_, core::Clock::time_point meeting_activity_)
    : data_dir(std::move(paths.data_dir)),
      db_path(std::move(paths.db_path)),
      models_dir(std::move(paths.models_dir)),
      logs_dir(std::move(paths.logs_dir)),
      store(std::move(store_)),
      settings(std::move(settings_)),
      dictation(std::move(dictation_)),
      hotkey(std::move(hotkey_)),
      hotkey_error(std::move(hotkey_error_)),
      text(std::move(text_)),
      catalog(std::move(catalog_)),
      models(models_dir),
      plan(std::move(plan_)),
      api_key(std::move(api_key_)),
      meeting_activity(meeting_activity_) {}

// A command that arrives before the state is set gets an error to return instead of a null
// pointer.
core::Result<std::shared_ptr<AppState>, CommandError> command_state(const App& app) {
    auto state = app.state();
    if (!state) return core::fail(CommandError("the application state is not managed yet"));
    return state;
}

}  // namespace nv::app
