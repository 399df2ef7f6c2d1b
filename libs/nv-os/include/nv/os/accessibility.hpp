#pragma once

// What the system allows this process to do with other applications' keyboard input.

namespace nv::os {

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // Whether the process may post input into, and control, other applications.
    virtual bool is_process_trusted() = 0;
    // Whether secure keyboard input is on (a password field has the focus).
    virtual bool is_secure_input_enabled() = 0;
    // Whether keyboard monitoring is allowed now, asked without prompting the user.
    virtual bool listen_event_access() = 0;
    // Asks for keyboard monitoring: the system may ask the user. Returns at once; the answer
    // shows in later calls of listen_event_access.
    virtual void request_listen_event_access() = 0;
};

}  // namespace nv::os
