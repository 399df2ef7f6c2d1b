#pragma once

// The online service's API key between runs: one keychain entry, under the application's
// identifier as service and "online-api-key" as account.

#include <optional>
#include <string>
#include <string_view>

#include "nv/core/result.hpp"
#include "nv/os/keychain.hpp"

namespace nv::app::secrets {

inline constexpr std::string_view kAccount = "online-api-key";
// An entry of an earlier version, removed at every start.
inline constexpr std::string_view kLegacyAccount = "phone-link-key";

// The stored key as it was written, or nothing when there is none, it is blank, or it cannot be
// read (logged). Never logs the key.
std::optional<std::string> load_api_key(os::Keychain& keychain);

// A missing entry counts as deleted; any other failure is "cannot remove the stored key: ..."
// with the keychain's reason.
core::Result<void, std::string> delete_api_key(os::Keychain& keychain);

}  // namespace nv::app::secrets
