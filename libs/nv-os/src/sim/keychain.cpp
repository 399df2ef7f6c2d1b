#include "nv/os/sim/keychain.hpp"

namespace nv::os::sim {

core::Result<bool, std::string> SimKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard guard(mutex_);
    if (failure_) return core::fail(*failure_);
    return entries_.erase({std::string(service), std::string(account)}) > 0;
}

void SimKeychain::put(std::string service, std::string account, std::string secret) {
    std::lock_guard guard(mutex_);
    entries_[{std::move(service), std::move(account)}] = std::move(secret);
}

bool SimKeychain::contains(std::string_view service, std::string_view account) const {
    std::lock_guard guard(mutex_);
    return entries_.count({std::string(service), std::string(account)}) > 0;
}

void SimKeychain::fail_with(std::optional<std::string> reason) {
    std::lock_guard guard(mutex_);
    failure_ = std::move(reason);
}

}  // namespace nv::os::sim
