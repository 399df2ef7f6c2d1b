// The meeting bubble on a (virtual) display: the real webview shell opens it at the top of the
// screen, its page reads the call application's name whole from its address, and its "Not now"
// command closes it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop_testing.hpp"
#include "nv/app/commands/dispatch.hpp"
#include "nv/app/detect_service.hpp"
#include "nv/os/shell_gtk.hpp"
#include "probe_page.hpp"
#include "state_fixture.hpp"

namespace nv::app::detect_service {
namespace {

using testing::StateFixture;

// The order matters: the name is reported and awaited first, because the dismissal closes the
// page's window and ends the run.
constexpr std::string_view kProbe = R"js(
const shell = window.__nolvane;
await shell.invoke("done", { app: new URLSearchParams(location.search).get("app") });
await shell.invoke("meeting_prompt_dismiss", {});
)js";

TEST(MeetingBubbleOnTheDesktop, ShowsAtTheTopCarriesTheWholeNameAndClosesOnNotNow) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    nv::testing::TempDir data;
    os::GtkShellConfig config = testing::probe_config(data.path(), kProbe);
    config.permissions = {{"prompt", {"event:listen"}}};
    auto created = os::GtkShell::create(config);
    ASSERT_TRUE(created) << created.error();
    os::GtkShell& shell = **created;

    // Holds characters with a meaning in an address, besides a space and non-ASCII letters. Left
    // unescaped, the "&" alone would end the value after "Team ".
    const std::string name = "Team & Co #1 100% ünïcode?x=1";
    StateFixture fixture({.shell = &shell});
    std::optional<std::string> read_name;
    std::optional<os::PhysicalPosition> placed;
    std::optional<os::PhysicalPosition> expected;
    shell.set_command_handler([&](const os::CommandCall& call) -> os::CommandReply {
        // Answered by the test itself and kept from the real dispatch; the reply is JSON text,
        // like that of any command.
        if (call.name == "done") {
            read_name = nlohmann::json::parse(call.args_json).value("app", std::string("(none)"));
            return std::string("null");
        }
        auto reply = commands::dispatch(fixture.app, call);
        // The exit is asked for only when the window is really gone, so a dismissal that leaves it
        // open does not lead to the 0 expected below.
        if (call.name == "meeting_prompt_dismiss" && !shell.has_window("prompt")) shell.request_exit(0);
        return reply;
    });
    const auto ran = testing::run_probe(shell, [&]() -> core::Result<void, std::string> {
        if (!open_prompt(fixture.app, name)) return core::fail(std::string("the bubble was not built"));
        // Position and size are read while the window exists; after the run there is nothing left
        // to measure.
        placed = shell.window_outer_position("prompt");
        const auto monitor = shell.primary_monitor();
        const auto size = shell.window_outer_size("prompt");
        if (monitor && size) expected = prompt_position(*monitor, *size);
        return {};
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 0) << "the bubble did not close";
    EXPECT_EQ(read_name, name);
    // Two empty optionals compare equal, so without this check a missing monitor and a missing
    // position would pass as a match.
    ASSERT_TRUE(expected) << "no monitor or window size";
    EXPECT_EQ(placed, expected);
    EXPECT_FALSE(shell.has_window("prompt"));
}

}  // namespace
}  // namespace nv::app::detect_service
