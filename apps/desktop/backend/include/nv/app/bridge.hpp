#pragma once

// The two bridges between the dictation worker and the rest of the application: the event
// bridge carries every worker event to the application state, the pages and the status pill;
// the hotkey bridge carries the keyboard hotkey's events to the worker.

#include <cstdint>
#include <memory>

#include "nv/app/pill_controller.hpp"
#include "nv/core/channel.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/events.hpp"

namespace nv::app {

class App;

namespace bridge {

// What the event bridge does with one event, in this order: the bookkeeping in the application
// state (the state mirror, the meeting's last activity, the call-meeting mark, the recorder
// badge), the "core-event" to every page, then the status pill.
class EventBridge {
public:
    // Without a pill, events end at the pages.
    EventBridge(App& app, std::shared_ptr<PillController> pill, core::Clock& clock = core::Clock::system());

    void handle(const core::CoreEvent& event);

private:
    void keep_books(const core::CoreEvent& event);

    App& app_;
    std::shared_ptr<PillController> pill_;
    core::Clock& clock_;
    // Segments of the last progress event that counted as activity in this meeting.
    std::uint64_t last_segments_ = 0;
};

// Starts the detached thread "nv-event-bridge", which handles the receiver's events in order
// until the worker's channel closes. A thread that cannot start is logged; the application
// goes on without it.
void spawn(App& app, core::Receiver<core::CoreEvent> events, std::shared_ptr<PillController> pill);

// Starts the detached thread "nv-hotkey-bridge", which passes every event of the running
// hotkey, unchanged and in order, to the worker. Nothing when no hotkey runs. When the thread
// cannot start, the hotkey is stopped and the hotkey error says why.
void forward_hotkey_events(App& app);

}  // namespace bridge
}  // namespace nv::app
