#include "nv/app/secrets.hpp"

#include <fmt/format.h>

#include "nv/app/app_context.hpp"

namespace nv::app::secrets {

core::Result<void, std::string> delete_api_key(os::Keychain& keychain) {
    auto removed = keychain.remove(kIdentifier, kApiKeyAccount);
    if (!removed) return core::fail(fmt::format("cannot remove the stored key: {}", removed.error()));
    return {};
}

}  // namespace nv::app::secrets
