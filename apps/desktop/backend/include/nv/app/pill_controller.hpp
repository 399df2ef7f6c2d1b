#pragma once

// The status pill, as the event bridge sees it: the last place every worker event goes.

#include "nv/core/events.hpp"

namespace nv::app {

class PillController {
public:
    virtual ~PillController() = default;
    // Called on the event bridge's thread, one event at a time, in the worker's order.
    virtual void on_event(const core::CoreEvent& event) = 0;
};

}  // namespace nv::app
