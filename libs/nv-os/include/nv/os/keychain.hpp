#pragma once

// The user's store of secrets: entries found by a service name and an account name.

#include <string>
#include <string_view>

#include "nv/core/result.hpp"

namespace nv::os {

class Keychain {
public:
    virtual ~Keychain() = default;
    // Deletes the entry: true when there was one, false when there was none; the store's
    // reason when it cannot.
    virtual core::Result<bool, std::string> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace nv::os
