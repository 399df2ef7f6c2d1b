/*
 * Keeps secrets in an in-memory map and lets a test script failures and inspect traffic. read,
 * write and remove each pass through record first, which logs the call and hands back an injected
 * error if one is set for that operation; only then is the map touched. entry and set_entry reach
 * the same map without logging or failing, so a test can arrange and check state unnoticed. One
 * mutex guards the map, the failures and the log.
 */
#include "nv/os/sim/keychain.hpp"

namespace nv::os::sim {

namespace {

// The two parts stay separate in the map key: service "a b" with account "c" and service "a" with
// account "b c" are different entries, though both log as "read a b c".
std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
}

}  // namespace

KeychainResult<std::string> SimKeychain::read(std::string_view service, std::string_view account) {
    std::lock_guard guard(mutex_);
    if (auto error = record("read", service, account)) return core::fail(KeychainError::failure(*error));
    const auto found = entries_.find(key(service, account));
    if (found == entries_.end()) return core::fail(KeychainError::not_found());
    return found->second;
}

KeychainResult<void> SimKeychain::write(std::string_view service, std::string_view account,
                                        std::string_view secret) {
    std::lock_guard guard(mutex_);
    if (auto error = record("write", service, account)) return core::fail(KeychainError::failure(*error));
    entries_[key(service, account)] = std::string(secret);
    return {};
}

KeychainResult<void> SimKeychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard guard(mutex_);
    if (auto error = record("remove", service, account)) return core::fail(KeychainError::failure(*error));
    // Removing an absent entry is not_found, whereas write creates or overwrites without
    // complaint.
    if (entries_.erase(key(service, account)) == 0) return core::fail(KeychainError::not_found());
    return {};
}

// The error stays in force for later calls until nullopt clears it. It takes effect only if
// operation matches a name passed to record: "read", "write" or "remove".
void SimKeychain::fail(const std::string& operation, std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    if (error) {
        failures_[operation] = std::move(*error);
    } else {
        failures_.erase(operation);
    }
}

std::optional<std::string> SimKeychain::entry(std::string_view service, std::string_view account) const {
    std::lock_guard guard(mutex_);
    const auto found = entries_.find(key(service, account));
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void SimKeychain::set_entry(std::string service, std::string account, std::string secret) {
    std::lock_guard guard(mutex_);
    entries_[{std::move(service), std::move(account)}] = std::move(secret);
}

std::vector<std::string> SimKeychain::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

// Takes no lock itself, so callers must already hold mutex_. The call is logged before the failure
// lookup, so failed attempts appear in calls() too.
std::optional<std::string> SimKeychain::record(const char* operation, std::string_view service,
                                               std::string_view account) {
    calls_.push_back(std::string(operation) + " " + std::string(service) + " " + std::string(account));
    const auto failure = failures_.find(operation);
    if (failure == failures_.end()) return std::nullopt;
    return failure->second;
}

}  // namespace nv::os::sim
