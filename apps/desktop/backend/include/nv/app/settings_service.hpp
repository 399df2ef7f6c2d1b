#pragma once

// The one way a new settings record enters the running application: it is checked and
// normalised, and when it differs from the settings in force it is stored, handed to the
// dictation worker and applied to whatever it changed (the online plan, the dictation chord,
// the extra shortcuts, the model warm-up, start at login); last the pages hear of it through
// "settings-changed". A refused record changes nothing.

#include <string>
#include <string_view>

#include "nv/app/error.hpp"
#include "nv/asr/manifest.hpp"
#include "nv/core/result.hpp"
#include "nv/core/settings.hpp"

namespace nv::app {
class App;
struct AppState;
}  // namespace nv::app

namespace nv::app::settings_service {

// The service address as it is kept (white space around it and trailing slashes removed), or
// why it is refused: https:// anywhere, plain http:// only on this computer or the user's own
// network (localhost, *.lan, *.local, 10/8, 127/8, 172.16/12, 192.168/16).
core::Result<std::string, std::string> service_address(std::string_view text);

// The checks and normalisations of a record, without applying anything: the record as it
// would be stored, or the first problem's message.
core::Result<core::Settings, CommandError> validate(core::Settings settings, const asr::Catalog& catalog);

// Applies the record; returns it as validated, normalised and (when it changed) stored. Once
// the record is stored it is in force and announced, even when a later step fails with its
// error's text.
core::Result<core::Settings, CommandError> apply(App& app, AppState& state, core::Settings settings);

}  // namespace nv::app::settings_service
