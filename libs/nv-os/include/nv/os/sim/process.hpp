#pragma once

// Programs that are never really run: the test sees each program with its arguments and how it
// was run, and chooses what it prints or that it cannot be started.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nv/os/process.hpp"

namespace nv::os::sim {

class SimProcessRunner final : public ProcessRunner {
public:
    enum class Mode { Output, Run, Spawn };

    struct Call {
        Mode mode;
        std::string program;
        std::vector<std::string> args;

        friend bool operator==(const Call&, const Call&) = default;
    };

    core::Result<std::string, std::string> output(const std::string& program,
                                                  const std::vector<std::string>& args) override;
    core::Result<int, std::string> run(const std::string& program,
                                       const std::vector<std::string>& args) override;
    core::Result<void, std::string> spawn(const std::string& program,
                                          const std::vector<std::string>& args) override;

    // What the program prints on its standard output (nothing unless set).
    void set_output(const std::string& program, std::string text);
    // The program cannot be started, for this reason.
    void fail_to_start(const std::string& program, std::string reason);
    // Every attempt to run a program, in order, the failed ones included.
    std::vector<Call> calls() const;

private:
    // Records the call; the reason when the program cannot be started.
    std::optional<std::string> record(Mode mode, const std::string& program, const std::vector<std::string>& args);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> outputs_;
    std::map<std::string, std::string> failures_;
    std::vector<Call> calls_;
};

}  // namespace nv::os::sim
