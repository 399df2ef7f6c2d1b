#pragma once

// Accessibility answers chosen by the test; every question asked is recorded.

#include <mutex>
#include <string>
#include <vector>

#include "nv/os/accessibility.hpp"

namespace nv::os::sim {

class SimAccessibility final : public Accessibility {
public:
    bool is_process_trusted() override;
    bool is_secure_input_enabled() override;
    bool listen_event_access() override;
    // Recorded among the questions; the answer stays what the test set.
    void request_listen_event_access() override;

    void set_trusted(bool trusted);
    void set_secure_input(bool enabled);
    void set_listen_event_access(bool allowed);
    // The names of the questions asked, in order, e.g. "is_process_trusted".
    std::vector<std::string> questions() const;

private:
    bool ask(const char* question, const bool& answer);

    mutable std::mutex mutex_;
    bool trusted_ = true;
    bool secure_input_ = false;
    bool listen_event_access_ = true;
    std::vector<std::string> questions_;
};

}  // namespace nv::os::sim
