#pragma once

// Secrets kept in memory; tests put entries in, read what is left and make the store fail.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "nv/os/keychain.hpp"

namespace nv::os::sim {

class SimKeychain final : public Keychain {
public:
    core::Result<bool, std::string> remove(std::string_view service, std::string_view account) override;

    void put(std::string service, std::string account, std::string secret);
    bool contains(std::string_view service, std::string_view account) const;
    // Every operation fails for this reason (nothing: they work).
    void fail_with(std::optional<std::string> reason);

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries_;
    std::optional<std::string> failure_;
};

}  // namespace nv::os::sim
