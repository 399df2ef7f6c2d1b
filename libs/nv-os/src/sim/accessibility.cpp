/*
 * Answers permission questions with values set beforehand and keeps a list of the questions in the
 * order asked. The three queries share ask, which records and reads under one lock.
 */
#include "nv/os/sim/accessibility.hpp"

namespace nv::os::sim {

bool SimAccessibility::is_process_trusted() { return ask("is_process_trusted", trusted_); }

bool SimAccessibility::is_secure_input_enabled() {
    return ask("is_secure_input_enabled", secure_input_);
}

bool SimAccessibility::listen_event_access() {
    return ask("listen_event_access", listen_event_access_);
}

// Leaves a trace in the list but grants nothing; the answer changes through
// set_listen_event_access.
void SimAccessibility::request_listen_event_access() {
    std::lock_guard guard(mutex_);
    questions_.emplace_back("request_listen_event_access");
}

void SimAccessibility::set_trusted(bool trusted) {
    std::lock_guard guard(mutex_);
    trusted_ = trusted;
}

void SimAccessibility::set_secure_input(bool enabled) {
    std::lock_guard guard(mutex_);
    secure_input_ = enabled;
}

void SimAccessibility::set_listen_event_access(bool allowed) {
    std::lock_guard guard(mutex_);
    listen_event_access_ = allowed;
}

std::vector<std::string> SimAccessibility::questions() const {
    std::lock_guard guard(mutex_);
    return questions_;
}

// The answer comes by reference so that the field is read here, under the lock. Passed by value,
// it would be read by the caller before the lock is taken.
bool SimAccessibility::ask(const char* question, const bool& answer) {
    std::lock_guard guard(mutex_);
    questions_.emplace_back(question);
    return answer;
}

}  // namespace nv::os::sim
