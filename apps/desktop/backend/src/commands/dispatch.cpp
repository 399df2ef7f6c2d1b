/*
 * Finds a command by name and runs it, and separately tells whether a call is a long one that gets
 * a lane. Both paths read one table, which the add functions of the command groups fill on first
 * use and which is constant from then on. An unknown name or arguments nested too deeply come back
 * as failed replies, before a runner is called.
 */
#include "nv/app/commands/dispatch.hpp"

#include <array>

#include <fmt/format.h>

#include "nv/app/commands/cloud.hpp"
#include "nv/app/commands/lists.hpp"
#include "nv/app/commands/meetings.hpp"
#include "nv/app/commands/models.hpp"
#include "nv/app/commands/notes.hpp"
#include "nv/app/commands/settings.hpp"
#include "nv/app/commands/system.hpp"
#include "nv/app/commands/table.hpp"

namespace nv::app::commands {

namespace {

// Kept by hand beside the table: a new command needs its name here as well as its add call. The
// size is written out, so a name too many does not compile, while a size too large leaves empty
// names at the end.
constexpr std::array<std::string_view, 53> kCommandNames{
    "get_settings", "save_settings",
    "list_models", "download_model_cmd", "cancel_download", "remove_model", "list_languages", "list_input_devices",
    "get_dictionary", "upsert_dictionary", "remove_dictionary", "get_snippets", "upsert_snippet", "remove_snippet",
    "get_history", "delete_history", "clear_history",
    "list_notes", "create_note", "update_note", "delete_note", "note_versions", "restore_note_version",
    "app_info", "data_problems", "wipe_all_data", "permission_status", "open_permission_settings", "retry_hotkey",
    "shortcut_problems", "shortcut_capture", "reveal_path", "open_web", "web_address",
    "meeting_start", "meeting_stop", "list_meetings", "get_meeting", "rename_meeting", "rename_speaker",
    "delete_meeting", "meeting_markdown_text", "export_meeting", "meeting_prompt_start", "meeting_prompt_dismiss",
    "recorder_resize",
    "summarize_meeting",
    "cloud_status", "set_cloud_key", "clear_cloud_key", "test_cloud_connection", "list_receipts", "clear_receipts",
};

}  // namespace

const Runner* Table::find(std::string_view name) const {
    const auto it = runners_.find(name);
    return it == runners_.end() ? nullptr : &it->second;
}

std::optional<os::CommandLane> Table::lane(App& app, const os::CommandCall& call) const {
    const auto it = long_.find(call.name);
    // Empty both for a command not added as long and for an unknown name; dispatch reports the
    // latter.
    if (it == long_.end()) return std::nullopt;
    os::CommandLane lane{call.name, it->second.ordered, {}};
    // An ordered lane goes out with empty asks, its arguments unread.
    if (!lane.ordered) {
        const Args args(call);
        // Refused before anything reads them, alike for every such call.
        lane.asks = args.too_deep() ? std::string(os::kArgumentsTooDeep) : it->second.asks(app, args);
    }
    return lane;
}

std::vector<std::string> Table::names() const {
    std::vector<std::string> names;
    for (const auto& [name, runner] : runners_) names.push_back(name);
    return names;
}

const Table& table() {
    // A local static is initialised once, even when several threads arrive together. The pointers
    // that find gives out stay good because the table does not change afterwards.
    static const Table built = [] {
        Table rows;
        add_settings_commands(rows);
        add_models_commands(rows);
        add_lists_commands(rows);
        add_notes_commands(rows);
        add_system_commands(rows);
        add_cloud_commands(rows);
        add_meeting_commands(rows);
        return rows;
    }();
    return built;
}

std::span<const std::string_view> command_names() { return kCommandNames; }

std::optional<os::CommandLane> command_lane(App& app, const os::CommandCall& call) {
    return table().lane(app, call);
}

os::CommandReply dispatch(App& app, const os::CommandCall& call) {
    const Runner* runner = table().find(call.name);
    if (!runner) return core::fail(fmt::format("Command {} not found", call.name));
    const Args args(call);
    // command_lane looks at the depth of unordered long calls only, so every call is checked again
    // here.
    if (args.too_deep()) return core::fail(std::string(os::kArgumentsTooDeep));
    return (*runner)(app, args);
}

}  // namespace nv::app::commands
