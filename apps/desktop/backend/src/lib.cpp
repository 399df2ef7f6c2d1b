#include "nv/app/lib.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "nv/app/app.hpp"
#include "nv/app/app_context.hpp"
#include "nv/app/bootstrap.hpp"
#include "nv/app/commands/dispatch.hpp"
#include "nv/app/failure_dialog.hpp"
#include "nv/app/logging.hpp"
#include "nv/app/overlay.hpp"
#include "nv/app/overlay_panel.hpp"
#include "nv/app/state.hpp"
#include "nv/app/tray.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"
#include "nv/os/accessibility_linux.hpp"
#include "nv/os/audio_pulse.hpp"
#include "nv/os/autostart_xdg.hpp"
#include "nv/os/global_shortcuts_x11.hpp"
#include "nv/os/handoffs_linux.hpp"
#include "nv/os/keyboard_x11.hpp"
#include "nv/os/keychain_secret.hpp"
#include "nv/os/pasteboard_x11.hpp"
#include "nv/os/process_linux.hpp"
#include "nv/os/shell_gtk.hpp"
#include "nv/os/single_instance.hpp"

namespace nv::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataFolder = "Nolvane";
constexpr const char* kLegacyFolder = "Talvoren";

// Entries of the earlier product's folder, in the order they move, with their new names.
constexpr std::pair<const char*, const char*> kMigrations[] = {
    {"models", "models"},
    {"talvoren.db", "nolvane.db"},
    {"talvoren.db-wal", "nolvane.db-wal"},
    {"talvoren.db-shm", "nolvane.db-shm"},
};

constexpr std::string_view kTarget = "nolvane_lib";

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

}  // namespace

core::Result<fs::path, std::string> user_data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
        return fs::path(xdg);
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* entry = getpwuid(getuid());
        home = entry && entry->pw_dir && *entry->pw_dir ? entry->pw_dir : nullptr;
    }
    if (!home) return core::fail(std::string("no local data directory"));
    return fs::path(home) / ".local" / "share";
}

void migrate_legacy_data(const fs::path& data_home) {
    const fs::path legacy = data_home / kLegacyFolder;
    const fs::path data = data_home / kDataFolder;
    std::error_code ec;
    if (!fs::is_directory(legacy, ec)) return;  // follows links, as a look at the folder does
    if (present(data)) return;
    fs::create_directories(data, ec);
    if (ec) return;
    for (const auto& [from, to] : kMigrations) {
        if (!present(legacy / from)) continue;
        // One rename each: nothing is copied, and an entry that cannot move stays where it is.
        fs::rename(legacy / from, data / to, ec);
    }
}

core::Result<Paths, std::string> prepare_data_folder(const fs::path& data_home) {
    const fs::path data = data_home / kDataFolder;
    Paths paths{data, data / "nolvane.db", data / "models", data / "logs"};
    // One by one, so that a failure names the folder it concerns.
    const std::pair<std::string_view, const fs::path&> folders[] = {
        {"data", paths.data_dir}, {"models", paths.models_dir}, {"logs", paths.logs_dir}};
    for (const auto& [name, folder] : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return core::fail(fmt::format("{} folder {}: {}", name, folder.string(), ec.message()));
    }
    return paths;
}

namespace {

int data_folder_failure(std::string_view error) {
    const std::string text = fmt::format("Nolvane cannot create its data folder: {}", error);
    std::fprintf(stderr, "%s\n", text.c_str());
    failure_dialog::show(text, std::nullopt);
    return 1;
}

// The Linux desktop's services. The keyboard, the clipboard and the global shortcuts need an X
// display; without one (a Wayland session without X applications) they stay empty and the
// features that need them say so.
Platform linux_platform(const Paths& paths) {
    Platform platform;
    if (auto keyboard = os::x11_keyboard()) {
        platform.keyboard = std::move(*keyboard);
    } else {
        core::log(core::Level::Warn, kTarget, "no X keyboard", {{"error", keyboard.error()}});
    }
    if (auto pasteboard = os::x11_pasteboard()) {
        platform.pasteboard = std::move(*pasteboard);
    } else {
        core::log(core::Level::Warn, kTarget, "no X clipboard", {{"error", pasteboard.error()}});
    }
    if (auto primary = os::x11_pasteboard({}, os::X11Selection::Primary)) {
        platform.primary_selection = std::move(*primary);
    } else {
        core::log(core::Level::Warn, kTarget, "no X primary selection", {{"error", primary.error()}});
    }
    if (auto shortcuts = os::x11_global_shortcuts()) {
        platform.shortcuts = std::move(*shortcuts);
    } else {
        core::log(core::Level::Warn, kTarget, "no global shortcuts", {{"error", shortcuts.error()}});
    }
    platform.accessibility = os::linux_accessibility();
    platform.audio = os::pulse_audio_system();
    platform.processes = os::linux_process_runner();
    platform.handoffs = os::linux_handoffs(platform.processes);
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    platform.autostart = std::make_shared<os::XdgAutostart>(
        os::XdgAutostart::config_home().value_or(paths.data_dir / "config"), "nolvane", std::string(kProductName),
        ec ? fs::path("nolvane") : program, std::vector<std::string>{"--hidden"}, std::string(kSummary),
        std::string(kIdentifier));
    platform.keychain = os::secret_service_keychain();
    return platform;
}

// How long the end of the program waits for the dictation worker. A meeting still recording is
// ended as "Stop and save" ends it (its last phrases recognised and stored, its length), which
// takes a recogniser a second or two; one that is stuck must not keep the program alive.
constexpr std::chrono::seconds kWorkerEndLimit{5};

void end_worker(App& app) {
    const auto state = app.state();
    if (!state) return;
    if (state->state.get() == core::DictationState::Meeting) {
        core::log(core::Level::Info, kTarget, "ending the running meeting before exiting");
    }
    if (!state->dictation.shut_down(kWorkerEndLimit)) {
        core::log(core::Level::Warn, kTarget, "the dictation worker did not end in time; exiting without it",
                  {{"waited_ms", std::chrono::milliseconds(kWorkerEndLimit).count()}});
    }
}

// What the setup's second half needs once the event loop runs.
struct Wiring {
    App* app = nullptr;
    os::GtkShell* shell = nullptr;
    std::shared_ptr<PillController> pill;
};

// Both halves of the setup, on a thread of their own: the second once `wired` comes. A failure,
// or anything thrown, ends the event loop as a fatal error, as a failed setup does.
void set_up(const Platform& platform, Paths paths, std::optional<asr::Catalog> catalog,
            const std::vector<std::string>& args, std::vector<unsigned char> tray_icon_png,
            const std::shared_future<Wiring>& wired) {
    core::Result<void, std::string> done;
    try {
        auto state = bootstrap(platform, std::move(paths), std::move(catalog));
        if (state) {
            done = wire(*wired.get().app, std::move(*state), args, std::move(tray_icon_png), wired.get().pill);
        } else {
            done = core::fail(std::move(state).error());
        }
    } catch (const std::exception& e) {
        done = core::fail(std::string(e.what()));
    }
    if (!done) wired.get().shell->end_with_error(std::move(done).error());
}

[[noreturn]] void end_process(int code) {
    // Threads still run (the worker, the bridges): the process ends at once, with its log
    // written out, rather than tearing them down.
    spdlog::default_logger_raw()->flush();
    core::log(core::Level::Debug, kTarget, "exiting", {{"code", code}});
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int run(int argc, char** argv, TestSeams seams) {
    const auto home = user_data_home();
    if (!home) return data_folder_failure(home.error());
    migrate_legacy_data(*home);
    const auto paths = prepare_data_folder(*home);
    if (!paths) return data_folder_failure(paths.error());

    if (auto logged = logging::init(paths->logs_dir); !logged) {
        const std::string text = fmt::format("cannot set up logging: {}", logged.error());
        std::fprintf(stderr, "Nolvane: fatal error: %s\n", text.c_str());
        failure_dialog::show(text, std::nullopt);
        return 101;
    }
    core::log(core::Level::Info, kTarget, "starting Nolvane", {{"version", kVersion}});

    // A second launch hands over to the running instance, which shows its window, and ends.
    const fs::path runtime = os::SingleInstance::runtime_folder();
    auto instance = os::SingleInstance::acquire(runtime, "nolvane");
    if (instance && !*instance) {
        core::log(core::Level::Info, kTarget, "handed over to the running instance");
        end_process(0);
    }
    if (!instance && instance.error().unanswered) {
        // A second full instance would share the database, the hotkey and the tray with it.
        const std::string reason = instance.error().pid
                                       ? fmt::format("a running Nolvane (process {}) did not answer", *instance.error().pid)
                                       : std::string("a running Nolvane did not answer");
        core::log(core::Level::Error, kTarget, "cannot hand over to the running instance", {{"error", reason}});
        std::fprintf(stderr, "Nolvane: %s\n", reason.c_str());
        failure_dialog::show(reason, paths->logs_dir);
        end_process(1);
    }
    if (!instance) {
        core::log(core::Level::Warn, kTarget, "cannot make sure only one instance runs",
                  {{"error", instance.error().message}});
    }

    app_context::Context context = app_context::build();
    Platform platform = linux_platform(*paths);
    // The setup runs on a thread of its own, started before the windows are built: its first half
    // needs none of them, and the windows are built, draw and load their pages while it works,
    // which takes a busy computer seconds. Its second half waits for the event loop and goes
    // through the shell, which does the window and tray work on the main thread. What it uses
    // lives as long as the process: from here on every way out ends the process, none returns.
    std::promise<Wiring> wiring;
    auto setup_thread = core::spawn_thread(
        "nv-setup", [platform, paths = *paths, catalog = std::move(seams.catalog),
                     args = std::vector<std::string>(argv, argv + argc), icon = context.default_window_icon,
                     wired = wiring.get_future().share()]() mutable {
            set_up(platform, std::move(paths), std::move(catalog), args, std::move(icon), wired);
        });
    if (!setup_thread) {
        const std::string text = fmt::format("cannot start the setup: {}", setup_thread.error());
        logging::report_fatal(text);
        failure_dialog::show(text, paths->logs_dir);
        end_process(101);
    }
    setup_thread->detach();

    os::GtkShellConfig config;
    config.program_name = std::string(kPackageName);
    config.display_name = std::string(kProductName);
    config.windows = context.windows;
    config.content_security_policy = context.content_security_policy;
    config.permissions = context.permissions;
    config.assets = [pages = std::move(seams.pages)](std::string_view path) -> std::optional<os::Asset> {
        if (pages) {
            if (auto page = pages(path)) return page;
        }
        return app_context::resolve_asset(path);
    };
    config.window_icon_png = context.default_window_icon;
    config.website_data_dir = paths->data_dir / "webview";
    config.runtime_dir = runtime / std::string(kPackageName);
    auto shell = os::GtkShell::create(std::move(config));
    if (!shell) {
        core::log(core::Level::Error, kTarget, "cannot build the application", {{"error", shell.error()}});
        failure_dialog::show(fmt::format("cannot build the application: {}", shell.error()), paths->logs_dir);
        end_process(1);
    }

    App app(**shell, std::move(platform));
    (*shell)->set_command_handler([&app](const os::CommandCall& call) { return commands::dispatch(app, call); },
                                  [&app](const os::CommandCall& call) { return commands::command_lane(app, call); });
    if (instance && *instance) {
        (*instance)->on_launch([&app] { (void)app.shell().run_on_main([&app] { show_main_window(app); }); });
    }

    const auto ended = (*shell)->run(
        [&]() -> core::Result<void, std::string> {
            // The status pill's panel belongs to the main thread, where this runs.
            auto pill = std::make_shared<overlay::Overlay>(app, std::make_shared<GtkPillPanel>(app.shell()));
            wiring.set_value({&app, shell->get(), std::move(pill)});
            return {};
        },
        // Closing the last window asks without a code: the application stays in the tray.
        [] { return false; });
    if (!ended) {
        // Reported before the dialog, which waits for the user.
        logging::report_fatal(ended.error());
        failure_dialog::show(ended.error(), paths->logs_dir);
        end_process(101);
    }
    end_worker(app);
    end_process(*ended);
}

}  // namespace nv::app
