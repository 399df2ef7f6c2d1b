#pragma once

// Handing the user over to other programs: a web page to the browser, a file to the file
// manager, a privacy permission to the system settings where it is granted; and the system's
// own records of those permissions. Nothing here waits for the program it starts, and nothing
// given to another program can be read by it as an option.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nv/core/result.hpp"

namespace nv::os {

// The privacy permissions the application may need.
enum class PrivacyPane : std::uint8_t { Accessibility, InputMonitoring, Microphone };

// What the system records per application about a permission: watching the keyboard, control
// through accessibility, posting input events.
enum class PrivacyGrant : std::uint8_t { ListenEvent, Accessibility, PostEvent };

class Handoffs {
public:
    virtual ~Handoffs() = default;

    // Opens a web address (https://…) in the user's browser; the reason when none could be
    // started.
    virtual core::Result<void, std::string> open_web(const std::string& address) = 0;

    // Asks the file manager to show the file, selected, and returns without waiting for it;
    // when no file manager can show it, its folder opens instead. `file` is an absolute path.
    // The reason when neither could even be asked for.
    virtual core::Result<void, std::string> show_file(const std::filesystem::path& file) = 0;

    // Opens the system settings where the user grants the permission. `address` is where the
    // macOS settings application keeps that pane, which depends on the system version; other
    // systems find their settings by `pane`. Where there is nothing to open nothing happens.
    virtual void open_privacy_settings(PrivacyPane pane, std::string_view address) = 0;

    // Makes the system forget what the application with this bundle identifier was granted,
    // so that it asks the user again.
    virtual void reset_grant(PrivacyGrant grant, std::string_view bundle_identifier) = 0;

    // The macOS version ("13.4.1"), nothing on any other system or when it cannot be read.
    virtual std::optional<std::string> system_version() = 0;
};

}  // namespace nv::os
