#include "nv/os/accessibility_linux.hpp"

namespace nv::os {

namespace {

class LinuxAccessibility final : public Accessibility {
public:
    bool is_process_trusted() override { return true; }
    bool is_secure_input_enabled() override { return false; }
    bool listen_event_access() override { return true; }
    // Always allowed: there is nothing to ask for.
    void request_listen_event_access() override {}
};

}  // namespace

std::shared_ptr<Accessibility> linux_accessibility() { return std::make_shared<LinuxAccessibility>(); }

}  // namespace nv::os
