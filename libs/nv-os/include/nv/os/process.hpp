#pragma once

// Running other programs. A program is always started with an argument list, never through a
// shell, so no argument is ever read as shell syntax.

#include <string>
#include <vector>

#include "nv/core/result.hpp"

namespace nv::os {

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs the program, waits for it to end and returns what it wrote to its standard output
    // (its standard error is taken too and dropped); the reason when it cannot be started.
    virtual core::Result<std::string, std::string> output(const std::string& program,
                                                          const std::vector<std::string>& args) = 0;
    // Runs the program with this process's standard streams and waits for it; its exit status,
    // or the reason when it cannot be started.
    virtual core::Result<int, std::string> run(const std::string& program,
                                               const std::vector<std::string>& args) = 0;
    // Starts the program with this process's standard streams and returns at once; the reason
    // when it cannot be started.
    virtual core::Result<void, std::string> spawn(const std::string& program,
                                                  const std::vector<std::string>& args) = 0;
};

}  // namespace nv::os
