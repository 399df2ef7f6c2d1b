#pragma once

// The real webview shell on the test display with a page of the test's own: every address
// answers a page that loads one module script, `/probe.js`, whose text the test gives. The
// script talks to the shell through the page bridge; its last command usually ends the run.
// Before it, the page defines `call(name, args)`: the command's outcome as `{ ok: reply }` or
// `{ err: refusal }`, the form `CallResults` reads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop_testing.hpp"
#include "nv/core/result.hpp"
#include "nv/os/shell.hpp"
#include "nv/os/shell_gtk.hpp"

namespace nv::app::testing {

// The shell's configuration for the probe page: no windows yet, no permissions, the web view's
// data and runtime folders under `folder`. The script is read while the shell runs: a constant
// of the test.
inline os::GtkShellConfig probe_config(const std::filesystem::path& folder, std::string_view script) {
    os::GtkShellConfig config;
    config.program_name = "nolvane-test";
    config.display_name = "Nolvane test";
    config.content_security_policy = "default-src 'self'";
    config.assets = [script](std::string_view path) -> std::optional<os::Asset> {
        static constexpr std::string_view kPage =
            "<!doctype html><script src=\"/call.js\"></script>"
            "<script type=\"module\" src=\"/probe.js\"></script>";
        static constexpr std::string_view kCall = R"js(
window.call = async (name, args) => {
  try { return { ok: await window.__nolvane.invoke(name, args) }; } catch (error) { return { err: error }; }
};
)js";
        const bool code = path == "/probe.js" || path == "/call.js";
        const std::string_view text = path == "/probe.js" ? script : path == "/call.js" ? kCall : kPage;
        const std::string_view mime = code ? "text/javascript" : "text/html";
        return os::Asset{mime, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}};
    };
    config.website_data_dir = folder / "web";
    config.runtime_dir = folder / "run";
    return config;
}

// A window "main" that shows the probe page at once.
inline os::WindowOptions probe_window(double width = 320, double height = 200) {
    os::WindowOptions main;
    main.label = "main";
    main.page = "index.html";
    main.width = width;
    main.height = height;
    return main;
}

// The real shell with the probe page in its window "main", which may listen to events.
inline core::Result<std::unique_ptr<os::GtkShell>, std::string> probe_shell(const std::filesystem::path& folder,
                                                                           std::string_view script) {
    os::GtkShellConfig config = probe_config(folder, script);
    config.windows = {probe_window()};
    config.permissions = {{"main", {"event:listen"}}};
    return os::GtkShell::create(config);
}

// What a page reported of its calls, each under its own name as `{ ok: reply }` or
// `{ err: refusal }`.
struct CallResults {
    nlohmann::json all;

    const nlohmann::json& operator[](const char* name) const { return all.at(name); }
    // The reply, or null when the call was refused.
    nlohmann::json ok(const char* name) const {
        return all.value(name, nlohmann::json::object()).value("ok", nlohmann::json());
    }
    // The refusal's text, or "(no error)" when the call was answered.
    std::string err(const char* name) const {
        return all.value(name, nlohmann::json::object()).value("err", std::string("(no error)"));
    }
};

// Runs the shell's loop: `on_ready` first (when given), then until a command asks it to exit,
// whose code is the answer; after a minute it ends with 3.
inline core::Result<int, std::string> run_probe(
    os::GtkShell& shell, const std::function<core::Result<void, std::string>()>& on_ready = {}) {
    const os::testing::MainLoopLimit limit(std::chrono::minutes(1), [&shell] { shell.request_exit(3); });
    return shell.run(
        [&]() -> core::Result<void, std::string> {
            if (on_ready) return on_ready();
            return {};
        },
        [] { return false; });
}

// Runs the shell with the page's commands answered by `answer`, until the page calls "done":
// its arguments are put in `results` and the run ends with 0 (3 when a minute passes first).
// The calls that `lanes` puts in a lane run there, as in the application.
inline core::Result<int, std::string> run_until_done(os::GtkShell& shell, os::CommandHandler answer,
                                                     nlohmann::json& results,
                                                     os::GtkShell::CommandLanes lanes = {}) {
    shell.set_command_handler(
        [&shell, &results, answer = std::move(answer)](const os::CommandCall& call) -> os::CommandReply {
            if (call.name != "done") return answer(call);
            results = nlohmann::json::parse(call.args_json);
            shell.request_exit(0);
            return std::string("null");
        },
        std::move(lanes));
    return run_probe(shell);
}

}  // namespace nv::app::testing
