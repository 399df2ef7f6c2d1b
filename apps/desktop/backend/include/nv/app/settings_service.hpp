#pragma once

// The one way a new settings record enters the running application: it is checked and
// normalised, and when it differs from the settings in force it is stored, handed to the
// dictation worker and applied to whatever it changed (the online plan, the dictation chord,
// the extra shortcuts, the model warm-up, start at login); last the pages hear of it through
// "settings-changed". A refused record changes nothing.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nv/app/data_problems.hpp"
#include "nv/app/error.hpp"
#include "nv/asr/manifest.hpp"
#include "nv/core/result.hpp"
#include "nv/core/settings.hpp"

namespace nv::app {
class App;
struct AppState;
}  // namespace nv::app

namespace nv::store {
class Store;
}

namespace nv::app::settings_service {

// The settings that the store holds, as the application starts with them.
struct Loaded {
    core::Settings settings;
    // Told once: when the stored text cannot be read and no earlier start kept the same text.
    std::optional<SettingsReset> reset;
};

// Reads the stored settings. Text that cannot be read is kept in a file of `folder` (beside the
// database) before anything can replace it, "unreadable-settings-{UTC date and time}.txt", never
// over an earlier file; the same text kept by an earlier start is not kept again, nor told
// again. Fails only when the store does.
core::CoreResult<Loaded> load(store::Store& store, const std::filesystem::path& folder,
                              std::chrono::system_clock::time_point now);

// The service address as it is kept (white space around it and trailing slashes removed), or
// why it is refused: https:// anywhere, plain http:// only on this computer or the user's own
// network (localhost, *.lan, *.local, 10/8, 127/8, 172.16/12, 192.168/16).
core::Result<std::string, std::string> service_address(std::string_view text);

// The checks and normalisations of a record, without applying anything: the record as it
// would be stored, or the first problem's message.
core::Result<core::Settings, CommandError> validate(core::Settings settings, const asr::Catalog& catalog);

// Applies the record; returns it as validated, normalised and (when it changed) stored. Once
// the record is stored it is in force and announced, even when a later step fails with its
// error's text. Changes run one at a time: the next waits until this one has handed the record
// to everything it changed, so the store, the state, the worker, the chord and the shortcuts
// always hold the same record.
core::Result<core::Settings, CommandError> apply(App& app, AppState& state, core::Settings settings);

// Gives the shell the light or dark of the settings' theme, which the windows' frames show as
// the pages will: at start, and with every change announced.
void show_theme(App& app, core::Theme theme);

// Starts (`active`) or ends a page's recording of a new shortcut: while it records, the
// dictation chord is a chord nobody presses and the extra shortcuts are off, so the keys
// pressed start nothing; at its end the settings in force at that moment apply again. Runs in
// turn with `apply`.
void capture_shortcuts(App& app, AppState& state, bool active);

// The dictation chord that the settings and a running capture put in force; the caller holds
// `state.settings_change`.
core::Chord chord_in_force(const AppState& state);

}  // namespace nv::app::settings_service
