/*
 * Checks the embedded pages and the context the application starts with: its content security
 * policy, its windows and the shell operations granted to each window label. The asset tests set
 * the exact lookup of find_asset against resolve_asset, which falls back to another page. The
 * context tests each build a fresh context and compare it with fixed values or with the embedded
 * assets.
 */
#include <gtest/gtest.h>

#include <string>

#include "nv/app/app_context.hpp"

namespace nv::app::app_context {
namespace {

// Copies the bytes with their length, so content holding zero bytes is compared in full.
std::string text(const os::Asset& asset) {
    return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
}

TEST(Assets, EveryEmbeddedFileIsServedUnderItsOwnPath) {
    const auto paths = asset_paths();
    // These documents are named one by one because the loop below would also pass with an empty
    // list of assets.
    for (const char* document : {"/index.html", "/overlay.html", "/recorder.html", "/prompt.html",
                                 "/favicon.svg"}) {
        EXPECT_NE(std::find(paths.begin(), paths.end(), document), paths.end()) << document;
    }
    for (std::string_view path : paths) {
        const auto asset = find_asset(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_FALSE(asset->bytes.empty()) << path;
        // For a path that exists, the fallback must not step in.
        EXPECT_EQ(text(resolve_asset(path)), text(*asset)) << path;
    }
    EXPECT_EQ(find_asset("/index.html")->mime_type, "text/html");
    EXPECT_EQ(find_asset("/favicon.svg")->mime_type, "image/svg+xml");
}

// Whatever the path, the answer is an embedded page: first the path itself, then the path with
// .html added, and index.html in the end.
TEST(Assets, UnknownPathsFallBackAndNeverReachTheDisk) {
    const std::string index = text(*find_asset("/index.html"));
    const std::string prompt = text(*find_asset("/prompt.html"));
    EXPECT_EQ(text(resolve_asset("/prompt")), prompt) << ".html is tried";
    // A page route, empty paths, plain and percent-encoded parent steps, a doubled slash and a
    // trailing slash. Even the two that would lead to index.html if normalised get it through the
    // fallback.
    for (const char* path : {"/notes", "/", "", "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                             "/assets/../index.html", "//etc/passwd", "/index.html/"}) {
        EXPECT_EQ(text(resolve_asset(path)), index) << path;
    }
    // The exact lookup does not resolve parent steps; it finds nothing, where resolve_asset would
    // answer with the index.
    EXPECT_EQ(find_asset("/../index.html"), std::nullopt);
}

TEST(Context, PolicyAllowsOnlyTheApplicationsOwnScripts) {
    const Context context = build();
    const std::string& csp = context.content_security_policy;
    // Only the start of the policy is compared as text, since the script hashes depend on the
    // embedded files and are counted below.
    EXPECT_TRUE(csp.starts_with("default-src 'self'; img-src 'self' data:; style-src 'self' "
                                "'unsafe-inline'; font-src 'self' data:; connect-src 'self'; "
                                "base-uri 'none'"))
        << csp;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    // No base element may move the pages' relative addresses, and none of ours needs one.
    for (std::string_view path : asset_paths()) {
        if (path.ends_with(".html")) {
            EXPECT_EQ(text(*find_asset(path)).find("<base"), std::string::npos) << path;
        }
    }
    std::size_t scripts = 0;
    for (std::string_view path : asset_paths()) scripts += path.ends_with(".js");
    std::size_t hashes = 0;
    // Searching again from one past the last match counts each hash once. With three embedded
    // scripts the policy must hold exactly three, so a script added without its hash fails here.
    for (std::size_t at = csp.find("'sha256-"); at != std::string::npos; at = csp.find("'sha256-", at + 1)) {
        ++hashes;
    }
    EXPECT_GT(scripts, 0u);
    EXPECT_EQ(hashes, scripts);
}

TEST(Context, DefinesTheMainAndOverlayWindowsHidden) {
    const Context context = build();
    // Stops the test here on a wrong count, because the windows are then read by index.
    ASSERT_EQ(context.windows.size(), 2u);
    const os::WindowOptions& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Nolvane");
    EXPECT_EQ(main.width, 1120);
    EXPECT_EQ(main.height, 780);
    // The smallest window the pages are made for (ui/tests/browser/small-window.test.mjs).
    EXPECT_EQ(main.min_width, 800);
    EXPECT_EQ(main.min_height, 580);
    EXPECT_TRUE(main.centered && main.resizable && main.focusable);
    // Joined with "or", so a single flag that is set fails the check.
    EXPECT_FALSE(main.visible || main.transparent || main.always_on_top);

    const os::WindowOptions& overlay = context.windows[1];
    EXPECT_EQ(overlay.label, "overlay");
    EXPECT_EQ(overlay.page, "overlay.html");
    EXPECT_EQ(overlay.title, "Nolvane status");
    EXPECT_EQ(overlay.width, 280);
    EXPECT_EQ(overlay.height, 64);
    EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.skip_taskbar);
    // The overlay's page is loaded only once it is shown, while the main window's page does not
    // wait for that.
    EXPECT_TRUE(overlay.load_when_shown && !main.load_when_shown);
    EXPECT_FALSE(overlay.visible || overlay.focusable || overlay.decorated || overlay.resizable ||
                 overlay.shadow);
    EXPECT_FALSE(context.default_window_icon.empty());
}

TEST(Context, GrantsShellOperationsByWindowLabel) {
    const Context context = build();
    // A label without an entry counts as not granted, which is what the "stranger" check relies
    // on.
    const auto granted = [&](std::string_view label, const std::string& op) {
        const auto it = context.permissions.find(label);
        return it != context.permissions.end() && it->second.contains(op);
    };
    for (const char* op : {"window:minimize", "window:toggle_maximize", "window:close",
                           "window:hide", "window:show", "window:set_focus",
                           "window:start_dragging", "event:listen"}) {
        EXPECT_TRUE(granted("main", op)) << op;
    }
    // The prompt and recorder labels have permissions although the context defines no windows for
    // them. These three may listen to events but not hide a window.
    for (const char* label : {"overlay", "prompt", "recorder"}) {
        EXPECT_TRUE(granted(label, "event:listen")) << label;
        EXPECT_FALSE(granted(label, "window:hide")) << label;
    }
    EXPECT_TRUE(granted("recorder", "window:start_dragging"));
    EXPECT_FALSE(granted("overlay", "window:start_dragging"));
    EXPECT_FALSE(granted("stranger", "event:listen"));
}

}  // namespace
}  // namespace nv::app::app_context
