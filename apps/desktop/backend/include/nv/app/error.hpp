#pragma once

// The error every command reports to the pages: one text, shown to the user unchanged.

#include <string>

#include "nv/core/error.hpp"

namespace nv::app {

class CommandError {
public:
    explicit CommandError(std::string message) : message_(std::move(message)) {}

    // A library's failure reaches the page as its display text ("storage problem: ...").
    static CommandError from(const core::CoreError& error) { return CommandError(error.display()); }

    const std::string& message() const noexcept { return message_; }

    friend bool operator==(const CommandError&, const CommandError&) = default;

private:
    std::string message_;
};

}  // namespace nv::app
