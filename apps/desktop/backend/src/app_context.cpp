#include "nv/app/app_context.hpp"

#include <algorithm>
#include <cstring>

#include "embedded_assets.hpp"

namespace nv::app::app_context {

namespace {

constexpr std::string_view kBasePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; connect-src 'self'; base-uri 'none'";

// Pages may use the scripts of the application and no others: each embedded script also by
// its hash.
std::string content_security_policy() {
    std::string policy(kBasePolicy);
    policy += "; script-src 'self'";
    for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
        if (std::strcmp(kEmbeddedAssets[i].mime_type, "text/javascript") == 0) {
            policy += " 'sha256-";
            policy += kEmbeddedAssets[i].sha256_base64;
            policy += "'";
        }
    }
    return policy;
}

std::span<const unsigned char> embedded(std::string_view path) {
    const std::optional<os::Asset> asset = find_asset(path);
    return asset ? asset->bytes : std::span<const unsigned char>();
}

os::WindowOptions main_window() {
    os::WindowOptions w;
    w.label = "main";
    w.page = "index.html";
    w.title = std::string(kProductName);
    w.width = 1120;
    w.height = 780;
    // The smallest size every page is made for, in every text size.
    w.min_width = 800;
    w.min_height = 580;
    w.centered = true;
    w.visible = false;
    // The page draws its own title strip with the window buttons and marks its drag regions.
    w.decorated = false;
    w.shown_once_painted = true;
    // The pages' background in each style (--bg in styles/tokens.css) and their logo, as the
    // splash that opens the page shows it.
    os::WindowFrame frame;
    frame.light = {0xFFFFFF, embedded("/frame/logo-light.svg")};
    frame.dark = {0x1A1A1A, embedded("/frame/logo-dark.svg")};
    frame.logo_width = 170;
    w.frame = frame;
    return w;
}

os::WindowOptions overlay_window() {
    os::WindowOptions w;
    w.label = "overlay";
    w.page = "overlay.html";
    w.title = "Nolvane status";
    w.width = 280;
    w.height = 64;
    w.visible = false;
    w.resizable = false;
    w.focusable = false;
    w.focus_when_shown = false;
    w.transparent = true;
    w.decorated = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = false;
    // The native pill takes its place on screen; the window is only the pill's anchor.
    w.load_when_shown = true;
    return w;
}

os::PagePermissions permissions() {
    const std::set<std::string> events{"event:listen"};
    std::set<std::string> main = events;
    for (const char* op : {"close", "hide", "minimize", "set_focus", "show", "start_dragging",
                           "toggle_maximize"}) {
        main.insert(std::string("window:") + op);
    }
    std::set<std::string> recorder = events;
    recorder.insert("window:start_dragging");
    return {{"main", main}, {"overlay", events}, {"prompt", events}, {"recorder", recorder}};
}

}  // namespace

std::optional<os::Asset> find_asset(std::string_view path) {
    const EmbeddedAsset* end = kEmbeddedAssets + kEmbeddedAssetCount;
    const EmbeddedAsset* found = std::find_if(kEmbeddedAssets, end,
                                              [&](const EmbeddedAsset& a) { return a.path == path; });
    if (found == end) return std::nullopt;
    return os::Asset{found->mime_type,
                     {found->begin, static_cast<std::size_t>(found->end - found->begin)}};
}

os::Asset resolve_asset(std::string_view path) {
    for (const char* suffix : {"", ".html", "/index.html"}) {
        if (auto asset = find_asset(std::string(path) + suffix)) return *asset;
    }
    return *find_asset("/index.html");
}

std::vector<std::string_view> asset_paths() {
    std::vector<std::string_view> paths;
    for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) paths.emplace_back(kEmbeddedAssets[i].path);
    return paths;
}

Context build() {
    Context context;
    context.windows = {main_window(), overlay_window()};
    context.content_security_policy = content_security_policy();
    context.permissions = permissions();
    if (auto icon = find_asset("/icons/32x32.png")) {
        context.default_window_icon.assign(icon->bytes.begin(), icon->bytes.end());
    }
    return context;
}

}  // namespace nv::app::app_context
