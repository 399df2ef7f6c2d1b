/*
 * Turns polls into call changes with two delayed transitions. Without a current call, sightings
 * start a count that one empty poll clears; during a call, empty polls start a count that one
 * sighting clears. Each report resets the count and switches the state together, so a change is
 * reported once.
 */
#include "nv/detect/state.hpp"

#include <chrono>
#include <utility>

namespace nv::detect {

namespace {

constexpr std::chrono::seconds kStartAfter{5};
constexpr std::chrono::seconds kEndAfter{20};

// Whole seconds only: 4.9 s is 4 s. A time before `since` never reaches the threshold.
bool reached(core::Clock::time_point since, core::Clock::time_point now, std::chrono::seconds threshold) {
    if (now < since) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= threshold;
}

}  // namespace

std::optional<CallChange> Watcher::observe(core::Clock::time_point now, std::optional<std::string> app) {
    if (!current_) {
        if (!app) {
            seen_since_.reset();
            return std::nullopt;
        }
        if (!seen_since_) seen_since_ = now;
        if (!reached(*seen_since_, now, kStartAfter)) return std::nullopt;
        seen_since_.reset();
        current_ = *app;
        return Started{std::move(*app)};
    }
    if (app) {
        gone_since_.reset();
        current_ = std::move(app);
        return std::nullopt;
    }
    // Counted from the first empty poll, not the last sighting: empty from 10 s, the call ends at
    // 30 s.
    if (!gone_since_) gone_since_ = now;
    if (!reached(*gone_since_, now, kEndAfter)) return std::nullopt;
    gone_since_.reset();
    current_.reset();
    return Ended{};
}

}  // namespace nv::detect
