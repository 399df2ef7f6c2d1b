#pragma once

// Connections to the X server shared by the X11 backends. Xlib ends the process on an X error
// unless told otherwise; these connections keep their errors for the code that made the
// request instead, so that one refused request is an answer, not a crash.

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "nv/core/result.hpp"

namespace nv::os::x11 {

struct DisplayCloser {
    void operator()(Display* display) const noexcept;
};

using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The display named (empty: the one in $DISPLAY); the reason when it cannot be opened.
core::Result<DisplayPtr, std::string> open_display(const std::string& name);

struct XErrorRecord {
    int error_code = 0;
    int request_code = 0;
};

// The errors the server reported on this connection since the last call, oldest first.
std::vector<XErrorRecord> take_errors(Display* display);

}  // namespace nv::os::x11
