/*
 * Reads and deletes the API key kept in the system keychain under one fixed identifier and
 * account. Both functions treat a missing entry as a normal outcome, not a failure.
 */
#include "nv/app/secrets.hpp"

#include "nv/app/app_context.hpp"
#include "nv/core/log.hpp"
#include "nv/core/text.hpp"

namespace nv::app::secrets {

namespace {
constexpr std::string_view kTarget = "nolvane_lib::secrets";
}  // namespace

std::optional<std::string> load_api_key(os::Keychain& keychain) {
    auto key = keychain.read(kIdentifier, kAccount);
    if (!key) {
        // Other failures are logged, but the caller sees no key either way.
        if (!key.error().is_not_found()) {
            core::log(core::Level::Warn, kTarget, "cannot read the stored API key", {{"error", key.error().message}});
        }
        return std::nullopt;
    }
    // A blank entry counts as no key; any other is returned untrimmed.
    if (core::trim(*key).empty()) return std::nullopt;
    return std::move(*key);
}

core::Result<void, std::string> delete_api_key(os::Keychain& keychain) {
    auto removed = keychain.remove(kIdentifier, kAccount);
    if (removed || removed.error().is_not_found()) return {};
    return core::fail("cannot remove the stored key: " + removed.error().message);
}

}  // namespace nv::app::secrets
