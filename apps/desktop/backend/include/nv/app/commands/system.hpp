#pragma once

// The pages' system matters: what the application is and where its data lies, erasing the
// user's data, the permissions and the dictation hotkey, the extra shortcuts, and two
// hand-offs to other programs (a saved file in the file manager, a page of the web site).

#include <optional>
#include <string>
#include <string_view>

namespace nv::app {
class App;
struct AppState;
}  // namespace nv::app

namespace nv::app::commands {

class Table;

// What the pages show about the permissions and the dictation hotkey.
struct PermissionStatus {
    bool accessibility = false;
    bool input_monitoring = false;
    bool hotkey_ready = false;
    std::optional<std::string> hotkey_error;

    static PermissionStatus read(App& app, AppState& shared);
    // {"platform":"linux","accessibility":…,"input_monitoring":…,"hotkey_ready":…,"hotkey_error":…}
    std::string to_json() const;
};

// The address of a page of the web site ("home", "privacy", "terms", "download", "feedback",
// "company"); nothing for any other name.
std::optional<std::string> web_address(std::string_view page);

void add_system_commands(Table& table);

}  // namespace nv::app::commands
