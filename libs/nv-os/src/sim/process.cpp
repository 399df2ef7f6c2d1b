/*
 * Stands in for starting programs: nothing is launched, each request is logged with its mode and
 * arguments, and the answer comes from what a test has set for that program. output, run and spawn
 * share record for the log and the injected start failure. Failures and outputs are looked up by
 * program alone, so arguments never change the result.
 */
#include "nv/os/sim/process.hpp"

namespace nv::os::sim {

core::Result<std::string, std::string> SimProcessRunner::output(const std::string& program,
                                                                const std::vector<std::string>& args) {
    // record takes mutex_ itself and releases it on return, so it has to run before the lock
    // below, not under it.
    if (auto failure = record(Mode::Output, program, args)) return core::fail(std::move(*failure));
    std::lock_guard guard(mutex_);
    const auto it = outputs_.find(program);
    // A program with no text set still succeeds, with empty output.
    return it == outputs_.end() ? std::string() : it->second;
}

core::Result<int, std::string> SimProcessRunner::run(const std::string& program,
                                                     const std::vector<std::string>& args) {
    if (auto failure = record(Mode::Run, program, args)) return core::fail(std::move(*failure));
    return 0;
}

core::Result<void, std::string> SimProcessRunner::spawn(const std::string& program,
                                                        const std::vector<std::string>& args) {
    if (auto failure = record(Mode::Spawn, program, args)) return core::fail(std::move(*failure));
    return {};
}

void SimProcessRunner::set_output(const std::string& program, std::string text) {
    std::lock_guard guard(mutex_);
    outputs_[program] = std::move(text);
}

// Applies to output, run and spawn alike; a reason given later for the same program replaces the
// earlier one.
void SimProcessRunner::fail_to_start(const std::string& program, std::string reason) {
    std::lock_guard guard(mutex_);
    failures_[program] = std::move(reason);
}

std::vector<SimProcessRunner::Call> SimProcessRunner::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

std::optional<std::string> SimProcessRunner::record(Mode mode, const std::string& program,
                                     const std::vector<std::string>& args) {
    std::lock_guard guard(mutex_);
    calls_.push_back({mode, program, args});
    const auto it = failures_.find(program);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

}  // namespace nv::os::sim
