#pragma once

// The online service's API key in the user's keychain: service = the bundle identifier,
// account "online-api-key".

#include <string>
#include <string_view>

#include "nv/core/result.hpp"
#include "nv/os/keychain.hpp"

namespace nv::app::secrets {

inline constexpr std::string_view kApiKeyAccount = "online-api-key";

// Deletes the stored key; a key that was not stored counts as deleted. Fails with "cannot
// remove the stored key: {}" and the keychain's reason.
core::Result<void, std::string> delete_api_key(os::Keychain& keychain);

}  // namespace nv::app::secrets
