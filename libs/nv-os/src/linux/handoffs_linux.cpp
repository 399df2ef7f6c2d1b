#include "nv/os/handoffs_linux.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nv/core/log.hpp"

namespace nv::os {

namespace {

constexpr std::string_view kTarget = "nv_os::handoffs_linux";

constexpr std::string_view kNoBrowser = "no application is set to open web links on this desktop";
constexpr std::string_view kNoFolderProgram =
    "no file manager is running and no application is set to open folders on this desktop";
constexpr const char* kFileManager = "org.freedesktop.FileManager1";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, ObjectUnref>;

// Takes the error's text and frees it.
std::string take_message(GError*& error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// Opens a folder with the desktop's default program for folders; what went wrong when none did.
core::Result<void, std::string> open_folder(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
        g_clear_error(&error);
        return core::fail(std::string(kNoFolderProgram));
    }
    return core::fail(take_message(error));
}

// A program left running is reaped by the main loop once it ends.
void reap_later(GPid pid) {
    g_child_watch_add(pid, [](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
}

// Waits at most `settle` for a started program to end. What went wrong when it ended with a
// failure; nothing when it ended well or is still running.
std::optional<std::string> early_failure(GPid pid, std::chrono::milliseconds settle) {
    // Through syscall: glibc's own declaration cannot be linked from C++ in this release.
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (watch < 0) {
        reap_later(pid);
        return std::nullopt;
    }
    pollfd ended{watch, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&ended, 1, static_cast<int>(settle.count()))) < 0 && errno == EINTR) {}
    close(watch);
    if (ready <= 0) {
        reap_later(pid);
        return std::nullopt;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return std::nullopt;
        return fmt::format("ended as it started (exit status {})", WEXITSTATUS(status));
    }
    return fmt::format("ended as it started (signal {})", WTERMSIG(status));
}

// Starts the desktop's default program for the address's scheme. A browser that cannot run
// (one that refuses to start without its sandbox, or finds no display) ends within moments
// with a failure, which GIO would not see: the program is watched for `settle`. One that runs
// keeps running, or hands the page to its running instance and ends well.
core::Result<void, std::string> open_in_browser(const std::string& uri, std::chrono::milliseconds settle) {
    gchar* scheme = g_uri_parse_scheme(uri.c_str());
    AppInfoPtr app(scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr);
    g_free(scheme);
    if (!app || !G_IS_DESKTOP_APP_INFO(app.get())) {
        // GIO's own way, which also asks the desktop portal from inside a sandbox.
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
            g_clear_error(&error);
            return core::fail(std::string(kNoBrowser));
        }
        return core::fail(take_message(error));
    }
    const char* display_name = g_app_info_get_display_name(app.get());
    const std::string name = display_name ? display_name : "the browser";

    GList uris{const_cast<gchar*>(uri.c_str()), nullptr, nullptr};
    std::vector<GPid> started;
    GError* error = nullptr;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(app.get()), &uris, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
        [](GDesktopAppInfo*, GPid pid, gpointer into) { static_cast<std::vector<GPid>*>(into)->push_back(pid); },
        &started, &error);
    // One address starts one program; an application started over D-Bus starts none here.
    for (std::size_t i = 1; i < started.size(); ++i) reap_later(started[i]);
    if (!launched) {
        if (!started.empty()) reap_later(started.front());
        return core::fail(take_message(error));
    }
    if (started.empty()) return {};
    if (auto failed = early_failure(started.front(), settle)) return core::fail(fmt::format("{} {}", name, *failed));
    return {};
}

core::Result<std::string, std::string> file_uri(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return core::fail(take_message(error));
    std::string text(uri);
    g_free(uri);
    return text;
}

// The file manager's answer to ShowItems: nothing more to do, or the folder opens instead.
void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
    GError* error = nullptr;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error)) {
        g_variant_unref(reply);
        return;
    }
    core::log(core::Level::Info, kTarget, "no file manager answered; opening the folder",
              {{"error", take_message(error)}});
    if (auto opened = open_folder(*folder); !opened) {
        core::log(core::Level::Warn, kTarget, "cannot open the folder", {{"error", opened.error()}});
    }
}

// One question to the bus itself, which answers at once; nothing when it could not be asked.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* reply_type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1,
                                       nullptr, nullptr);
}

// Whether a file manager runs on the bus, or the bus would start one when it is asked.
bool file_manager_on_bus(GDBusConnection* bus) {
    if (GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kFileManager), "(b)")) {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        if (has_owner) return true;
    }
    GVariant* startable = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!startable) return false;
    GVariantIter* names = nullptr;
    g_variant_get(startable, "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string_view(name) == kFileManager;
    g_variant_iter_free(names);
    g_variant_unref(startable);
    return found;
}

// Asks the file manager on the session bus to show the item and returns; only when the bus
// answers that no file manager could show it does the folder open. The request has no time
// limit (a file manager that is still starting answers late, and then it alone shows the
// file). The answer arrives on the calling thread's default main context: for a command thread,
// which has none of its own, the global one that the application's main loop runs. (That loop's
// thread owns it, so another thread cannot make it its own.)
void show_items(GDBusConnection* bus, const std::string& uri, std::string folder_uri) {
    const gchar* uris[] = {uri.c_str(), nullptr};
    g_dbus_connection_call(bus, kFileManager, "/org/freedesktop/FileManager1", kFileManager, "ShowItems",
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
                           on_shown, new std::string(std::move(folder_uri)));
}

bool desktop_is(std::string_view desktops, std::string_view wanted) {
    while (!desktops.empty()) {
        const auto end = desktops.find(':');
        if (desktops.substr(0, end) == wanted) return true;
        if (end == std::string_view::npos) break;
        desktops.remove_prefix(end + 1);
    }
    return false;
}

std::string_view pane_name(PrivacyPane pane) {
    switch (pane) {
        case PrivacyPane::Accessibility: return "accessibility";
        case PrivacyPane::InputMonitoring: return "input monitoring";
        case PrivacyPane::Microphone: return "microphone";
    }
    return "accessibility";
}

std::string_view grant_name(PrivacyGrant grant) {
    switch (grant) {
        case PrivacyGrant::ListenEvent: return "listen event";
        case PrivacyGrant::Accessibility: return "accessibility";
        case PrivacyGrant::PostEvent: return "post event";
    }
    return "listen event";
}

class LinuxHandoffs final : public Handoffs {
public:
    LinuxHandoffs(std::shared_ptr<ProcessRunner> processes, std::chrono::milliseconds browser_settle)
        : processes_(std::move(processes)), browser_settle_(browser_settle) {}

    core::Result<void, std::string> open_web(const std::string& address) override {
        return open_in_browser(address, browser_settle_);
    }

    // Where no file manager can be asked, the folder opens at once, so that a desktop with
    // neither is told as a failure rather than only in the log.
    core::Result<void, std::string> show_file(const std::filesystem::path& file) override {
        auto uri = file_uri(file);
        if (!uri) return core::fail(std::move(uri).error());
        auto folder = file_uri(file.parent_path());
        if (!folder) return core::fail(std::move(folder).error());
        GError* error = nullptr;
        const std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!bus) {
            core::log(core::Level::Info, kTarget, "no session bus to reach a file manager; opening the folder",
                      {{"error", take_message(error)}});
            return open_folder(*folder);
        }
        if (!file_manager_on_bus(bus.get())) {
            core::log(core::Level::Info, kTarget, "no file manager on the session bus; opening the folder");
            return open_folder(*folder);
        }
        show_items(bus.get(), *uri, std::move(*folder));
        return {};
    }

    void open_privacy_settings(PrivacyPane pane, std::string_view) override {
        if (pane != PrivacyPane::Microphone) {
            core::log(core::Level::Info, kTarget, "nothing to allow on Linux", {{"pane", pane_name(pane)}});
            return;
        }
        const char* current = std::getenv("XDG_CURRENT_DESKTOP");
        const std::string_view desktops = current ? current : "";
        std::string program;
        std::vector<std::string> args;
        if (desktop_is(desktops, "GNOME")) {
            program = "gnome-control-center";
            args = {"sound"};
        } else if (desktop_is(desktops, "KDE")) {
            program = "systemsettings";
            args = {"kcm_pulseaudio"};
        } else {
            core::log(core::Level::Info, kTarget, "no sound settings to open on this desktop",
                      {{"desktop", desktops}});
            return;
        }
        if (auto started = processes_->spawn(program, args); !started) {
            core::log(core::Level::Warn, kTarget, "cannot open the sound settings", {{"error", started.error()}});
        }
    }

    void reset_grant(PrivacyGrant grant, std::string_view bundle_identifier) override {
        core::log(core::Level::Info, kTarget, "no privacy grants to reset on Linux",
                  {{"grant", grant_name(grant)}, {"bundle", bundle_identifier}});
    }

    std::optional<std::string> system_version() override { return std::nullopt; }

private:
    std::shared_ptr<ProcessRunner> processes_;
    std::chrono::milliseconds browser_settle_;
};

}  // namespace

std::shared_ptr<Handoffs> linux_handoffs(std::shared_ptr<ProcessRunner> processes,
                                         std::chrono::milliseconds browser_settle) {
    return std::make_shared<LinuxHandoffs>(std::move(processes), browser_settle);
}

}  // namespace nv::os
