#pragma once

// The user's store of secrets: entries of one secret text each, found by a service name and an
// account name. A missing entry is told apart from every other failure.

#include <string>
#include <string_view>

#include "nv/core/result.hpp"

namespace nv::os {

struct KeychainError {
    enum class Kind { NotFound, Failure };

    Kind kind = Kind::Failure;
    // The store's own text; empty for NotFound.
    std::string message;

    static KeychainError not_found() { return {Kind::NotFound, {}}; }
    static KeychainError failure(std::string message) { return {Kind::Failure, std::move(message)}; }
    bool is_not_found() const noexcept { return kind == Kind::NotFound; }
};

template <class T>
using KeychainResult = core::Result<T, KeychainError>;

class Keychain {
public:
    virtual ~Keychain() = default;

    virtual KeychainResult<std::string> read(std::string_view service, std::string_view account) = 0;
    // Creates the entry or replaces its secret.
    virtual KeychainResult<void> write(std::string_view service, std::string_view account,
                                       std::string_view secret) = 0;
    // NotFound when there was no entry to delete.
    virtual KeychainResult<void> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace nv::os
