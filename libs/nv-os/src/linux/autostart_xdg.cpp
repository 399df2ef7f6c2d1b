/*
 * Turns a program's start at login on and off through one .desktop file under the config
 * directory. That file is the only state: enable() writes it, disable() deletes it and
 * is_enabled() looks for it, all at the path entry_path() builds. The directory comes from the
 * constructor; config_home() only works out a candidate from the environment and stores nothing.
 */
#include "nv/os/autostart_xdg.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace nv::os {

namespace fs = std::filesystem;

namespace {

// An argument of the Exec key: quoted when it holds anything but plain characters, with the
// characters that stay special inside quotes escaped. The key's value has escapes of its own,
// read before the quoting, so each of those backslashes is written twice.
std::string exec_argument(std::string_view arg) {
    // An empty argument counts as not plain: it must come out as "" or it would vanish from the
    // command line.
    const bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string_view::npos;
    if (plain) return std::string(arg);
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '\\') quoted += "\\\\\\";
        // A percent sign starts a field code in Exec, so it is doubled: 50% becomes "50%%".
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path config_home, std::string name, std::string title, fs::path program,
                           std::vector<std::string> args, std::string comment, std::string icon)
    : config_home_(std::move(config_home)),
      name_(std::move(name)),
      title_(std::move(title)),
      program_(std::move(program)),
      args_(std::move(args)),
      comment_(std::move(comment)),
      icon_(std::move(icon)) {}

std::optional<fs::path> XdgAutostart::config_home() {
    // A relative or empty XDG_CONFIG_HOME is ignored, and HOME decides instead. With neither
    // usable the result is nullopt.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) {
        return fs::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config";
    return std::nullopt;
}

fs::path XdgAutostart::entry_path() const { return config_home_ / "autostart" / (name_ + ".desktop"); }

std::string XdgAutostart::entry() const {
    std::string text = "[Desktop Entry]\nType=Application\nName=" + title_ + "\n";
    if (!comment_.empty()) text += "Comment=" + comment_ + "\n";
    if (!icon_.empty()) text += "Icon=" + icon_ + "\n";
    text += "Exec=";
    text += exec_argument(program_.string());
    for (const std::string& arg : args_) {
        text += ' ';
        text += exec_argument(arg);
    }
    text += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

core::Result<void, std::string> XdgAutostart::enable() {
    std::error_code ec;
    fs::create_directories(entry_path().parent_path(), ec);
    if (ec) return core::fail("cannot create " + entry_path().parent_path().string() + ": " + ec.message());
    // Written beside the entry and renamed over it, so a login never finds half an entry.
    const fs::path partial = entry_path().string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        // The inner scope closes the stream before the rename. The flush brings buffered write
        // errors to light while the old entry is still untouched.
        out << entry();
        if (!out.flush()) return core::fail("cannot write " + partial.string() + ": " + std::strerror(errno));
    }
    fs::rename(partial, entry_path(), ec);
    if (ec) {
        fs::remove(partial, ec);
        return core::fail("cannot write " + entry_path().string() + ": " + ec.message());
    }
    return {};
}

core::Result<void, std::string> XdgAutostart::disable() {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so disabling twice succeeds.
    fs::remove(entry_path(), ec);
    if (ec) return core::fail("cannot remove " + entry_path().string() + ": " + ec.message());
    return {};
}

core::Result<bool, std::string> XdgAutostart::is_enabled() {
    std::error_code ec;
    // Only presence counts: the entry's content is not read. A missing file gives false, not an
    // error.
    const bool present = fs::exists(entry_path(), ec);
    if (ec) return core::fail(ec.message());
    return present;
}

}  // namespace nv::os
