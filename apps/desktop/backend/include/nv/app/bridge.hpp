#pragma once

// The bridges between the desktop and the dictation worker.

namespace nv::app {
class App;
}

namespace nv::app::bridge {

// Starts "nv-hotkey-bridge", which hands every event of the running keyboard hotkey to the
// dictation worker, in order, until the hotkey's channel closes. Does nothing without a state
// or a running hotkey.
void forward_hotkey_events(App& app);

}  // namespace nv::app::bridge
