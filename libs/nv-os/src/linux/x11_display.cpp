#include "x11_display.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

// Xlibint.h holds the per-connection error hook; it must come after Xlib.h, and its min and
// max macros must not reach the code below.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace nv::os::x11 {

namespace {

std::mutex errors_mutex;
std::map<Display*, std::vector<XErrorRecord>>& errors_by_display() {
    static std::map<Display*, std::vector<XErrorRecord>> errors;
    return errors;
}

// Called by Xlib before the process-wide handler; returning true keeps the error from it.
int keep_error(Display* display, xError* error, XExtCodes*, int* result) {
    std::lock_guard guard(errors_mutex);
    auto& errors = errors_by_display()[display];
    // A connection nobody asks about must not grow without bound.
    constexpr std::size_t kMaxKept = 256;
    if (errors.size() == kMaxKept) errors.erase(errors.begin());
    errors.push_back({error->errorCode, error->majorCode});
    *result = 0;
    return True;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const noexcept {
    {
        std::lock_guard guard(errors_mutex);
        errors_by_display().erase(display);
    }
    XCloseDisplay(display);
}

core::Result<DisplayPtr, std::string> open_display(const std::string& name) {
    // Several threads each use a connection of their own.
    XInitThreads();
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) {
        const char* shown = name.empty() ? std::getenv("DISPLAY") : name.c_str();
        return core::fail("cannot open the X display " + std::string(shown ? shown : "(DISPLAY is not set)"));
    }
    DisplayPtr owned(display);
    XExtCodes* codes = XAddExtension(display);
    if (!codes) return core::fail(std::string("cannot watch the X display for errors"));
    XESetError(display, codes->extension, &keep_error);
    return owned;
}

std::vector<XErrorRecord> take_errors(Display* display) {
    std::lock_guard guard(errors_mutex);
    const auto it = errors_by_display().find(display);
    if (it == errors_by_display().end()) return {};
    std::vector<XErrorRecord> errors = std::move(it->second);
    errors_by_display().erase(it);
    return errors;
}

}  // namespace nv::os::x11
