#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "nv/os/autostart.hpp"

namespace nv::os::sim {

// Start at login as a switch that tests read, and can make fail.
class SimAutostart final : public Autostart {
public:
    core::Result<void, std::string> enable() override;
    core::Result<void, std::string> disable() override;
    core::Result<bool, std::string> is_enabled() override;

    void fail_with(std::optional<std::string> error);
    bool enabled() const;

private:
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::optional<std::string> error_;
};

}  // namespace nv::os::sim
