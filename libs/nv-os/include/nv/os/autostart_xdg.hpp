#pragma once

// Start at login on Linux desktops: an XDG autostart entry, "autostart/<name>.desktop" in the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nv/os/autostart.hpp"

namespace nv::os {

class XdgAutostart final : public Autostart {
public:
    // `program` is started with `args` at login; `name` names the entry's file, `title` is the
    // name desktops show for it, with `comment` and the icon named `icon` when they are given.
    XdgAutostart(std::filesystem::path config_home, std::string name, std::string title,
                 std::filesystem::path program, std::vector<std::string> args, std::string comment = {},
                 std::string icon = {});

    // The user's configuration folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config;
    // nothing without a home folder.
    static std::optional<std::filesystem::path> config_home();

    core::Result<void, std::string> enable() override;
    core::Result<void, std::string> disable() override;
    core::Result<bool, std::string> is_enabled() override;

    std::filesystem::path entry_path() const;
    // The entry's text.
    std::string entry() const;

private:
    std::filesystem::path config_home_;
    std::string name_;
    std::string title_;
    std::filesystem::path program_;
    std::vector<std::string> args_;
    std::string comment_;
    std::string icon_;
};

}  // namespace nv::os
