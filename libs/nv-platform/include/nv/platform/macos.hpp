#pragma once

// The privacy permissions the application needs: opening the settings pane where the user
// grants one, and clearing the system's records of grants that are not in force. Neither
// reports failure: callers learn what is allowed by asking the system again.

#include <string_view>

#include "nv/os/accessibility.hpp"
#include "nv/os/handoffs.hpp"

namespace nv::platform::macos {

using os::PrivacyPane;

// Opens the system settings on the pane and returns without waiting for them.
void open_settings(PrivacyPane pane, os::Handoffs& handoffs);

// Resets the grants of the application with this bundle identifier for keyboard monitoring
// when that is not allowed, and for accessibility and event posting when the process is not
// trusted.
void discard_stale_grants(std::string_view bundle_identifier, os::Accessibility& accessibility,
                          os::Handoffs& handoffs);

}  // namespace nv::platform::macos
