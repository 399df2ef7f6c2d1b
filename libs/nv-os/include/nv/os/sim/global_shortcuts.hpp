#pragma once

// Global shortcuts for tests: registrations are kept in a list that tests read, tests press
// and release registered shortcuts (the handler runs on the test's thread), and any
// registration can be made to fail as if another program held the keys.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nv/os/global_shortcuts.hpp"

namespace nv::os::sim {

class SimGlobalShortcuts final : public GlobalShortcuts {
public:
    core::Result<Accelerator, std::string> parse(std::string_view text) override;
    core::Result<void, std::string> register_shortcut(const Accelerator& accelerator, Handler handler) override;
    core::Result<void, std::string> unregister_all() override;

    // Registering this accelerator text ("Control+Shift+M") fails for this reason.
    void hold_elsewhere(const std::string& accelerator, std::string reason);
    // Unregistering fails for this reason (nothing: it works).
    void fail_unregister(std::optional<std::string> reason);

    // The registered accelerators' texts, in the order they were registered.
    std::vector<std::string> registered() const;
    // Delivers an event of a registered shortcut; false when none is registered by that text.
    bool deliver(const std::string& accelerator, ShortcutState state);

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<Handler>>> registered_;
    std::map<std::string, std::string> held_elsewhere_;
    std::optional<std::string> unregister_failure_;
};

}  // namespace nv::os::sim
