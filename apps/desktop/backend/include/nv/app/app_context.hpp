#pragma once

// The application's fixed configuration: its identity, the two windows the shell creates at
// start, the content-security policy of every page, which shell operations each window's page
// may use, the default window icon and the embedded pages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nv/os/shell.hpp"

namespace nv::app {

inline constexpr std::string_view kProductName = "Nolvane";
inline constexpr std::string_view kVersion = "0.4.0";
inline constexpr std::string_view kIdentifier = "com.brellwick.nolvane";
inline constexpr std::string_view kPackageName = "nolvane";
inline constexpr std::string_view kPackageDescription =
    "Nolvane desktop app: private, fully local voice dictation";
inline constexpr std::string_view kPackageAuthor = "Brellwick";
// How desktops describe the application: the comment of its desktop entries (the installed one
// and the start-at-login one), the summary of its AppStream metainfo. Its icon is named after
// the identifier.
inline constexpr std::string_view kSummary = "Private voice dictation into any application";

namespace app_context {

struct Context {
    std::vector<os::WindowOptions> windows;
    std::string content_security_policy;
    os::PagePermissions permissions;
    // PNG of the default window icon (32 × 32), also the tray icon.
    std::vector<unsigned char> default_window_icon;
};

Context build();

// The embedded file served for a request's path: the path itself, then with ".html" appended,
// then with "/index.html" appended, and finally the main document. Nothing outside the table is
// ever served.
os::Asset resolve_asset(std::string_view path);

// The embedded file at exactly this path.
std::optional<os::Asset> find_asset(std::string_view path);

// Every embedded path, in order.
std::vector<std::string_view> asset_paths();

}  // namespace app_context
}  // namespace nv::app
