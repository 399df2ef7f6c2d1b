#pragma once

// The recorder badge: the small window "recorder" shown while a meeting records, in the
// top-right corner of the monitor under the pointer, or where the user last dragged it during
// this run.

#include "nv/os/shell.hpp"

namespace nv::app {

class App;

namespace recorder_service {

// Opens the badge unless it is open; a badge that cannot be built is logged and left out. Both
// queue their work to the main thread and return at once.
void open_badge(App& app);
// Destroys the badge when it is open.
void close_badge(App& app);
// The page's own size switch: 250 × 56 expanded, 56 × 56 collapsed; the badge stays where it
// is. Nothing when the badge is not open; a failed resize is ignored.
void resize_badge(App& app, bool expanded);
// The badge's window-event handler: keeps the position the user dragged it to.
os::EventResponse remember_position(App& app, const os::WindowEvent& event);

}  // namespace recorder_service
}  // namespace nv::app
