/*
 * Answers the commands about the program itself: its folders, startup problems, permissions, the
 * global hotkey, wiping data, and opening files or web pages. Handlers read or change the shared
 * AppState and reach the desktop through the app's platform services. PermissionStatus::read
 * gathers the permission and hotkey state for both the status command and retry_hotkey, so the two
 * reply in the same form. Web pages are requested by a short name that web_address turns into a
 * full address, and names it does not know are refused. add_system_commands registers the
 * handlers, marking those that may take long.
 */
#include "nv/app/commands/system.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nv/app/app.hpp"
#include "nv/app/app_context.hpp"
#include "nv/app/bootstrap.hpp"
#include "nv/app/bridge.hpp"
#include "nv/app/commands/table.hpp"
#include "nv/app/secrets.hpp"
#include "nv/app/settings_service.hpp"
#include "nv/app/state.hpp"
#include "nv/core/log.hpp"
#include "nv/platform/macos.hpp"

namespace nv::app::commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "nolvane_lib::commands::system";

// The product's and the maker's web sites.
constexpr std::string_view kSiteAddress = "https://nolvane.app";
constexpr std::string_view kCompanyAddress = "https://brellwick.com";
// The system the pages are told they run on.
constexpr std::string_view kPlatform = "linux";

using SharedState = std::shared_ptr<AppState>;

os::CommandReply app_info(App&, const SharedState& s) {
    nlohmann::ordered_json info;
    info["version"] = kVersion;
    info["data_dir"] = s->data_dir.string();
    info["models_dir"] = s->models_dir.string();
    return json_reply(info);
}

// Absent text becomes JSON null, so the key stays in the object; empty text stays an empty string
// and can be told apart from it.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

// {"settings_reset":{"error":…,"copy":…|null,"copy_error":…|null}|null,
//  "database_damage":{"file":…,"problems":…}|null}
os::CommandReply data_problems(App&, const SharedState& s) {
    // Both keys are written in every reply, each null until its problem is found, so a reader can
    // test the value without checking that the key exists.
    nlohmann::ordered_json problems;
    problems["settings_reset"] = nullptr;
    if (const auto& reset = s->settings_reset) {
        problems["settings_reset"] = {
            {"error", reset->error},
            {"copy", optional_text(reset->copy ? std::optional(reset->copy->string()) : std::nullopt)},
            {"copy_error", optional_text(reset->copy_error)}};
    }
    problems["database_damage"] = nullptr;
    if (const auto& damage = s->database_damage) {
        problems["database_damage"] = {{"file", damage->file.string()}, {"problems", damage->problems}};
    }
    return json_reply(problems);
}

// Each step that fails ends the command at once, and the steps before it stand. The store goes
// first, so if it cannot be wiped, the text pipeline, the key and the settings are all left as
// they were.
os::CommandReply wipe_all_data(App& app, const SharedState& s) {
    if (auto wiped = s->store->wipe_all(); !wiped) return core::fail(wiped.error().display());
    // Dictation stops applying the erased dictionary and snippets at once.
    s->text->replace(text::TextPipeline({}, {}));
    // Without a keychain no key was ever stored.
    if (const auto& keychain = app.platform().keychain) {
        if (auto deleted = secrets::delete_api_key(*keychain); !deleted) return core::fail(std::move(deleted).error());
    }
    // Forgets the key held in memory. This must come before refresh_cloud_plan below, which is
    // there to make online dictation drop it.
    s->api_key.set(std::nullopt);
    // Online dictation stops using the erased key now, whatever the settings step does.
    s->refresh_cloud_plan();
    // Default settings take the same route as a user's save, and the reply is the settings that
    // were applied, in the form save_settings uses.
    auto applied = settings_service::apply(app, *s, core::Settings{});
    if (!applied) return core::fail(applied.error().message());
    return applied->serialize();
}

// The pane is chosen by exact name; an unknown one fails without opening anything.
os::CommandReply open_permission_settings(App& app, const std::string& pane) {
    os::Handoffs& handoffs = *app.platform().handoffs;
    if (pane == "accessibility") {
        platform::macos::open_settings(os::PrivacyPane::Accessibility, handoffs);
    } else if (pane == "input_monitoring") {
        // Only this pane asks for access before its settings open; the other two just open theirs.
        app.platform().accessibility->request_listen_event_access();
        platform::macos::open_settings(os::PrivacyPane::InputMonitoring, handoffs);
    } else if (pane == "microphone") {
        platform::macos::open_settings(os::PrivacyPane::Microphone, handoffs);
    } else {
        return core::fail(std::string("unknown settings pane"));
    }
    return null_reply();
}

// Starts the hotkey only if none is running, so repeating the command leaves a working one alone.
// The reply is the permission status in either case.
os::CommandReply retry_hotkey(App& app, const SharedState& s) {
    // In turn with settings changes: the hotkey starts with the chord in force when it is stored.
    const std::lock_guard change(s->settings_change);
    // Only a bool leaves the callback, so the hotkey's lock is free again before start_hotkey runs
    // and before the set calls below need it.
    const bool running = s->hotkey.with([](const std::optional<hotkey::MacHotkey>& h) { return h.has_value(); });
    if (!running) {
        if (auto started = start_hotkey(app.platform(), settings_service::chord_in_force(*s))) {
            core::log(core::Level::Info, kTarget, "global hotkey started");
            s->hotkey.set(std::move(*started));
            s->hotkey_error.set(std::nullopt);
            bridge::forward_hotkey_events(app);
        } else {
            // A failed start is not a failed command: the error is stored and reaches the page as
            // hotkey_error in the status below.
            s->hotkey_error.set(started.error().display());
        }
    }
    return PermissionStatus::read(app, *s).to_json();
}

os::CommandReply shortcut_capture(App& app, const SharedState& s, bool active) {
    settings_service::capture_shortcuts(app, *s, active);
    return null_reply();
}

os::CommandReply reveal_path(App& app, const std::string& path) {
    std::error_code error;
    // The status follows symbolic links, so a link whose target is gone counts as missing. A file
    // whose status cannot be read gets the same answer.
    const fs::file_status status = fs::status(path, error);
    if (error || status.type() == fs::file_type::not_found) return core::fail(std::string("that file no longer exists"));
    // A relative path is resolved here, against this process's working directory, because another
    // program need not share it.
    const fs::path absolute = fs::absolute(path, error);
    if (error) return core::fail(std::string("that file no longer exists"));
    if (auto shown = app.platform().handoffs->show_file(absolute); !shown) {
        return core::fail(fmt::format("cannot open the file manager: {}", shown.error()));
    }
    return null_reply();
}

constexpr std::string_view kNotOnTheSite = "that page is not part of the website";

// Takes a page name, not an address, so the browser is only ever handed an address built by
// web_address.
os::CommandReply open_web(App& app, const std::string& page) {
    const auto address = web_address(page);
    if (!address) return core::fail(std::string(kNotOnTheSite));
    if (auto opened = app.platform().handoffs->open_web(*address); !opened) {
        return core::fail(fmt::format("cannot open the browser: {}", opened.error()));
    }
    return null_reply();
}

os::CommandReply web_page_address(App&, const std::string& page) {
    const auto address = web_address(page);
    if (!address) return core::fail(std::string(kNotOnTheSite));
    return json_reply(*address);
}

}  // namespace

// Takes a fresh reading of both permissions and of the hotkey at each call; nothing is cached
// between calls.
PermissionStatus PermissionStatus::read(App& app, AppState& shared) {
    PermissionStatus status;
    status.accessibility = app.platform().accessibility->is_process_trusted();
    status.input_monitoring = app.platform().accessibility->listen_event_access();
    // The hotkey's lock is taken before its error's, as everywhere.
    shared.hotkey.with([&](const std::optional<hotkey::MacHotkey>& hotkey) {
        // Ready and an error can both be set. The stored start error is copied first, then
        // replaced if a running hotkey reports a problem with its keys.
        status.hotkey_ready = hotkey.has_value();
        status.hotkey_error = shared.hotkey_error.get();
        // A running hotkey whose keys another program holds works, but they reach that program too.
        if (auto problem = hotkey ? hotkey->keys_problem() : std::nullopt) status.hotkey_error = problem->display();
    });
    return status;
}

std::string PermissionStatus::to_json() const {
    nlohmann::ordered_json json;
    json["platform"] = kPlatform;
    json["accessibility"] = accessibility;
    json["input_monitoring"] = input_monitoring;
    json["hotkey_ready"] = hotkey_ready;
    json["hotkey_error"] = hotkey_error ? nlohmann::ordered_json(*hotkey_error) : nlohmann::ordered_json();
    return json_text(json);
}

// Builds the address from the site, a path and, for feedback alone, a query and a fragment. Names
// match exactly, so "Home" or an empty name gives no address, which both callers turn into a
// failure.
std::optional<std::string> web_address(std::string_view page) {
    // Returned early because it lies on a different site from the pages below.
    if (page == "company") return std::string(kCompanyAddress);
    std::string_view path;
    std::string query;
    std::string_view fragment;
    if (page == "home") {
        path = "/";
    } else if (page == "privacy") {
        path = "/privacy/";
    } else if (page == "terms") {
        path = "/terms/";
    } else if (page == "download") {
        path = "/download/";
    } else if (page == "feedback") {
        path = "/about/";
        // The query has to come before the fragment, or a browser would read it as part of the
        // fragment. The result ends in /about/?v=, the version, then &os=linux#feedback.
        query = fmt::format("?v={}&os={}", kVersion, kPlatform);
        fragment = "#feedback";
    } else {
        return std::nullopt;
    }
    return fmt::format("{}{}{}{}", kSiteAddress, path, query, fragment);
}

void add_system_commands(Table& table) {
    table.add("app_info", params(state), app_info);
    table.add("data_problems", params(state), data_problems);
    // The keyring may ask the user to unlock it before the key goes.
    table.add_long("wipe_all_data", params(state), wipe_all_data);
    table.add("permission_status", params(state), [](App& app, const SharedState& s) -> os::CommandReply {
        return PermissionStatus::read(app, *s).to_json();
    });
    // No state is listed for this command, nor for the path and web page ones below, as their
    // handlers take only the app and the text.
    table.add("open_permission_settings", params(text("pane")), open_permission_settings);
    table.add("retry_hotkey", params(state), retry_hotkey);
    table.add("shortcut_problems", params(state), [](App&, const SharedState& s) -> os::CommandReply {
        return json_reply(s->shortcut_problems.get());
    });
    table.add("shortcut_capture", params(state, flag("active")), shortcut_capture);
    table.add("reveal_path", params(text("path")), reveal_path);
    // Watches the browser it starts for a few seconds, in case it ends as it starts.
    table.add_long("open_web", params(text("page")), open_web);
    // For a page to show, so that it can be copied, when no browser could open it.
    table.add("web_address", params(text("page")), web_page_address);
}

}  // namespace nv::app::commands
