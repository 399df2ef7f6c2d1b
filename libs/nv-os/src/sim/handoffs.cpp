/*
 * Records requests to hand something to the desktop instead of carrying them out. Each goes into
 * one list of calls as a kind and a text, in order, and a browser or file manager failure can be
 * set for the answers.
 */
#include "nv/os/sim/handoffs.hpp"

namespace nv::os::sim {

namespace {

std::string_view grant_name(PrivacyGrant grant) {
    switch (grant) {
        case PrivacyGrant::ListenEvent: return "ListenEvent";
        case PrivacyGrant::Accessibility: return "Accessibility";
        case PrivacyGrant::PostEvent: return "PostEvent";
    }
    // Reached just for a value outside the enumerators; the function has to return something there
    // too.
    return "ListenEvent";
}

}  // namespace

core::Result<void, std::string> SimHandoffs::open_web(const std::string& address) {
    std::lock_guard guard(mutex_);
    // Recorded before the failure is checked, so a refused attempt shows up in calls as well.
    calls_.push_back({"web", address});
    if (browser_failure_) return core::fail(*browser_failure_);
    return {};
}

core::Result<void, std::string> SimHandoffs::show_file(const std::filesystem::path& file) {
    std::lock_guard guard(mutex_);
    calls_.push_back({"file", file.string()});
    if (file_manager_failure_) return core::fail(*file_manager_failure_);
    return {};
}

void SimHandoffs::open_privacy_settings(PrivacyPane pane, std::string_view address) {
    std::lock_guard guard(mutex_);
    // One request fills both lists: the address goes to calls, the pane to panes. The nth pane
    // thus belongs to the nth call of kind "settings".
    calls_.push_back({"settings", std::string(address)});
    panes_.push_back(pane);
}

void SimHandoffs::reset_grant(PrivacyGrant grant, std::string_view bundle_identifier) {
    std::lock_guard guard(mutex_);
    // Grant and bundle identifier are joined by a space, as in "PostEvent org.example.app".
    calls_.push_back({"reset", std::string(grant_name(grant)) + " " + std::string(bundle_identifier)});
}

std::optional<std::string> SimHandoffs::system_version() {
    std::lock_guard guard(mutex_);
    return version_;
}

void SimHandoffs::set_system_version(std::optional<std::string> version) {
    std::lock_guard guard(mutex_);
    version_ = std::move(version);
}

void SimHandoffs::fail_browser(std::optional<std::string> reason) {
    std::lock_guard guard(mutex_);
    browser_failure_ = std::move(reason);
}

void SimHandoffs::fail_file_manager(std::optional<std::string> reason) {
    std::lock_guard guard(mutex_);
    file_manager_failure_ = std::move(reason);
}

std::vector<SimHandoffs::Call> SimHandoffs::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

std::vector<PrivacyPane> SimHandoffs::panes() const {
    std::lock_guard guard(mutex_);
    return panes_;
}

}  // namespace nv::os::sim
