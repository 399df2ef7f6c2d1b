#pragma once

// Decides when a call has really started or ended from polls of the application holding a
// call: a call starts only after 5 s of sightings without a gap and ends only after 20 s
// without any, so that a short blip starts or ends nothing.

#include <optional>
#include <string>
#include <variant>

#include "nv/core/clock.hpp"

namespace nv::detect {

struct Started {
    std::string app;
    friend bool operator==(const Started&, const Started&) = default;
};
struct Ended {
    friend bool operator==(const Ended&, const Ended&) = default;
};

using CallChange = std::variant<Started, Ended>;

class Watcher {
public:
    // One poll: the time now on the caller's monotonic clock and the application seen, if any.
    std::optional<CallChange> observe(core::Clock::time_point now, std::optional<std::string> app);

private:
    std::optional<std::string> current_;
    std::optional<core::Clock::time_point> seen_since_;
    std::optional<core::Clock::time_point> gone_since_;
};

}  // namespace nv::detect
