#pragma once

// Starting the application when the user logs in, with the launch arguments the application
// registered.

#include <string>

#include "nv/core/result.hpp"

namespace nv::os {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual core::Result<void, std::string> enable() = 0;
    virtual core::Result<void, std::string> disable() = 0;
    virtual core::Result<bool, std::string> is_enabled() = 0;
};

}  // namespace nv::os
