#pragma once

// A keychain in memory for tests: entries that tests set and read, calls recorded, and failures
// chosen per operation.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nv/os/keychain.hpp"

namespace nv::os::sim {

class SimKeychain final : public Keychain {
public:
    KeychainResult<std::string> read(std::string_view service, std::string_view account) override;
    KeychainResult<void> write(std::string_view service, std::string_view account,
                               std::string_view secret) override;
    KeychainResult<void> remove(std::string_view service, std::string_view account) override;

    // Present: every call of that operation ("read", "write", "remove") fails with this text.
    void fail(const std::string& operation, std::optional<std::string> error);

    std::optional<std::string> entry(std::string_view service, std::string_view account) const;
    void set_entry(std::string service, std::string account, std::string secret);
    // Every call as "read service account", in order, the failed ones included.
    std::vector<std::string> calls() const;

private:
    // The chosen failure of the operation, after recording the call; the caller holds the lock.
    std::optional<std::string> record(const char* operation, std::string_view service,
                                      std::string_view account);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries_;
    std::map<std::string, std::string, std::less<>> failures_;
    std::vector<std::string> calls_;
};

}  // namespace nv::os::sim
