/*
 * Checks which settings address is opened for a system version and a pane, and which grants are
 * reset for each combination of trust and listening access. The tests drive the real functions
 * against simulated system ports and compare the calls these recorded. Every case builds its own
 * simulators, so no recorded call carries over to the next one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nv/os/sim/accessibility.hpp"
#include "nv/os/sim/handoffs.hpp"
#include "nv/platform/macos.hpp"

namespace nv::platform::macos {
namespace {

using Call = os::sim::SimHandoffs::Call;

// Spelled out again because the constants in macos.cpp have internal linkage; a change there has
// to be repeated here.
constexpr const char* kOld = "com.apple.preference.security";
constexpr const char* kNew = "com.apple.settings.PrivacySecurity.extension";

TEST(OpenSettings, ChoosesThePaneIdentifierBySystemVersion) {
    // The boundary lies between 12.7.4 and 13.0. The rows from "abc" on give no usable major
    // number and must all fall back to the new identifier.
    const std::vector<std::pair<std::optional<std::string>, const char*>> cases = {
        {"12.7.4\n", kOld},
        {"10.15.7", kOld},
        {"  11\n", kOld},
        {"0.1", kOld},
        {"13.0", kNew},
        {"14.5\n", kNew},
        {"26.1", kNew},
        {"abc", kNew},
        {"", kNew},
        {std::nullopt, kNew},       // no version to tell
        {"\xFF" "12.1", kNew},      // an invalid byte is no digit
        {"-12.1", kNew},
        {"4294967296.1", kNew},     // beyond 32 bits: no number
        {"12 .1", kNew},
    };
    for (const auto& [version, identifier] : cases) {
        os::sim::SimHandoffs handoffs;
        handoffs.set_system_version(version);
        open_settings(PrivacyPane::Accessibility, handoffs);
        // The whole list is compared, so a second opening, or any other recorded call, fails the
        // case.
        EXPECT_EQ(handoffs.calls(),
                  (std::vector<Call>{{"settings", std::string("x-apple.systempreferences:") + identifier +
                                                      "?Privacy_Accessibility"}}))
            << '"' << version.value_or("(none)") << '"';
    }
}

TEST(OpenSettings, OpensEachPaneByItsAnchor) {
    const std::vector<std::pair<PrivacyPane, std::string>> cases = {
        {PrivacyPane::Accessibility, "Privacy_Accessibility"},
        {PrivacyPane::InputMonitoring, "Privacy_ListenEvent"},
        {PrivacyPane::Microphone, "Privacy_Microphone"},
    };
    for (const auto& [pane, anchor] : cases) {
        os::sim::SimHandoffs handoffs;
        handoffs.set_system_version("14.5\n");
        open_settings(pane, handoffs);
        EXPECT_EQ(handoffs.calls().back(),
                  (Call{"settings", "x-apple.systempreferences:" + std::string(kNew) + "?" + anchor}));
        EXPECT_EQ(handoffs.panes(), std::vector<PrivacyPane>{pane});
    }
}

TEST(DiscardStaleGrants, ResetsOnlyWhatIsNotInForce) {
    struct Case {
        bool trusted;
        bool listening;
        std::vector<std::string> grants;
    };
    // All four combinations of the two answers, with the grants in the order the resets are made:
    // ListenEvent comes first, although trust is asked before it.
    const std::vector<Case> cases = {
        {true, true, {}},
        {true, false, {"ListenEvent"}},
        {false, true, {"Accessibility", "PostEvent"}},
        {false, false, {"ListenEvent", "Accessibility", "PostEvent"}},
    };
    for (const auto& c : cases) {
        os::sim::SimAccessibility accessibility;
        accessibility.set_trusted(c.trusted);
        accessibility.set_listen_event_access(c.listening);
        os::sim::SimHandoffs handoffs;
        discard_stale_grants("com.brellwick.nolvane", accessibility, handoffs);
        std::vector<Call> expected;
        // A recorded reset reads as the grant's name, a space and the bundle identifier.
        for (const auto& grant : c.grants) expected.push_back({"reset", grant + " com.brellwick.nolvane"});
        EXPECT_EQ(handoffs.calls(), expected) << "trusted " << c.trusted << ", listening " << c.listening;
        // Trust is asked before anything is reset.
        EXPECT_EQ(accessibility.questions().front(), "is_process_trusted");
    }
}

}  // namespace
}  // namespace nv::platform::macos
