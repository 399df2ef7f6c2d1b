#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nv/os/sim/accessibility.hpp"
#include "nv/os/sim/process.hpp"
#include "nv/platform/macos.hpp"

namespace nv::platform::macos {
namespace {

using Mode = os::sim::SimProcessRunner::Mode;
using Call = os::sim::SimProcessRunner::Call;

constexpr const char* kOld = "com.apple.preference.security";
constexpr const char* kNew = "com.apple.settings.PrivacySecurity.extension";

TEST(OpenSettings, ChoosesThePaneIdentifierBySystemVersion) {
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"12.7.4\n", kOld},
        {"10.15.7", kOld},
        {"  11\n", kOld},
        {"0.1", kOld},
        {"13.0", kNew},
        {"14.5\n", kNew},
        {"26.1", kNew},
        {"abc", kNew},
        {"", kNew},
        {"\xFF" "12.1", kNew},      // an invalid byte is no digit
        {"-12.1", kNew},
        {"4294967296.1", kNew},     // beyond 32 bits: no number
        {"12 .1", kNew},
    };
    for (const auto& [printed, identifier] : cases) {
        os::sim::SimProcessRunner processes;
        processes.set_output("sw_vers", printed);
        open_settings(PrivacyPane::Accessibility, processes);
        EXPECT_EQ(processes.calls(),
                  (std::vector<Call>{{Mode::Output, "sw_vers", {"-productVersion"}},
                                     {Mode::Spawn, "open",
                                      {std::string("x-apple.systempreferences:") + identifier +
                                       "?Privacy_Accessibility"}}}))
            << '"' << printed << '"';
    }
}

TEST(OpenSettings, OpensEachPaneByItsAnchor) {
    const std::vector<std::pair<PrivacyPane, std::string>> cases = {
        {PrivacyPane::Accessibility, "Privacy_Accessibility"},
        {PrivacyPane::InputMonitoring, "Privacy_ListenEvent"},
        {PrivacyPane::Microphone, "Privacy_Microphone"},
    };
    for (const auto& [pane, anchor] : cases) {
        os::sim::SimProcessRunner processes;
        processes.set_output("sw_vers", "14.5\n");
        open_settings(pane, processes);
        EXPECT_EQ(processes.calls().back(),
                  (Call{Mode::Spawn, "open", {"x-apple.systempreferences:" + std::string(kNew) + "?" + anchor}}));
    }
}

TEST(OpenSettings, WithoutSwVersItUsesTheNewerPaneAndAFailingOpenIsHarmless) {
    os::sim::SimProcessRunner processes;
    processes.fail_to_start("sw_vers", "No such file or directory");
    processes.fail_to_start("open", "No such file or directory");
    open_settings(PrivacyPane::Microphone, processes);
    EXPECT_EQ(processes.calls().back(),
              (Call{Mode::Spawn, "open", {"x-apple.systempreferences:" + std::string(kNew) + "?Privacy_Microphone"}}));
}

TEST(DiscardStaleGrants, ResetsOnlyWhatIsNotInForce) {
    struct Case {
        bool trusted;
        bool listening;
        std::vector<std::string> services;
    };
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
        os::sim::SimProcessRunner processes;
        processes.fail_to_start("tccutil", "No such file or directory");  // ignored: every reset is tried
        discard_stale_grants("com.brellwick.nolvane", accessibility, processes);
        std::vector<Call> expected;
        for (const auto& service : c.services) {
            expected.push_back({Mode::Run, "tccutil", {"reset", service, "com.brellwick.nolvane"}});
        }
        EXPECT_EQ(processes.calls(), expected) << "trusted " << c.trusted << ", listening " << c.listening;
        // Trust is asked before anything is reset.
        EXPECT_EQ(accessibility.questions().front(), "is_process_trusted");
    }
}

}  // namespace
}  // namespace nv::platform::macos
