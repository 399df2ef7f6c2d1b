#pragma once

// Hand-offs that start nothing: the test reads what would have been opened or reset, chooses
// the system version and makes the browser or the file manager fail to start.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nv/os/handoffs.hpp"

namespace nv::os::sim {

class SimHandoffs final : public Handoffs {
public:
    struct Call {
        // "web", "file", "settings" or "reset".
        std::string kind;
        // The address, the path, the settings address or "<grant> <bundle identifier>".
        std::string target;

        friend bool operator==(const Call&, const Call&) = default;
    };

    core::Result<void, std::string> open_web(const std::string& address) override;
    core::Result<void, std::string> show_file(const std::filesystem::path& file) override;
    void open_privacy_settings(PrivacyPane pane, std::string_view address) override;
    void reset_grant(PrivacyGrant grant, std::string_view bundle_identifier) override;
    std::optional<std::string> system_version() override;

    void set_system_version(std::optional<std::string> version);
    // The browser, or the file manager, cannot be started for this reason (nothing: they can).
    void fail_browser(std::optional<std::string> reason);
    void fail_file_manager(std::optional<std::string> reason);

    // Every hand-off asked for, in order, the failed ones included.
    std::vector<Call> calls() const;
    // The panes asked for, in order.
    std::vector<PrivacyPane> panes() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> version_;
    std::optional<std::string> browser_failure_;
    std::optional<std::string> file_manager_failure_;
    std::vector<Call> calls_;
    std::vector<PrivacyPane> panes_;
};

}  // namespace nv::os::sim
