#pragma once

// The keychain of a Linux desktop: the Secret Service on the session bus (GNOME Keyring,
// KWallet), through libsecret (in nv::os-linux). Entries are items of the default collection
// with the attributes "service" and "account", so `secret-tool lookup service S account A`
// finds them too. Without a session bus or a Secret Service every call fails at once.

#include <memory>

#include "nv/os/keychain.hpp"

namespace nv::os {

std::shared_ptr<Keychain> secret_service_keychain();

}  // namespace nv::os
