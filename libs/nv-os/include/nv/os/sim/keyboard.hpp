#pragma once

// A keyboard for tests: events are injected as a real keyboard would send them, pass through
// the live taps on their own threads, and what was posted or reached the focused application
// can be read back. Every answer of the system (tap refused, no event source) can be chosen.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nv/os/keyboard.hpp"

namespace nv::os::sim {

struct KeyboardState;

class SimKeyboard final : public Keyboard {
public:
    SimKeyboard();

    // Each attached tap gets a run loop of its own. A tap must be destroyed on the thread that
    // ran its loop, or after that loop has returned.
    std::unique_ptr<EventTap> create_tap(std::uint64_t event_mask, TapCallback callback) override;
    std::unique_ptr<EventSource> create_source() override;
    std::optional<WindowClass> focused_window() override;

    // What the system answers from now on.
    void refuse_taps(bool refuse);
    void refuse_run_loops(bool refuse);
    // The next `count` sources cannot be made.
    void refuse_sources(std::size_t count);
    // Lets only this many more key events be created; nothing lifts the limit.
    void limit_key_events(std::optional<std::size_t> count);
    // Present: another program holds keys, and taps are refused droppable keys for this reason.
    void hold_keys_elsewhere(std::optional<std::string> reason);
    // The window that has the focus from now on (none at first).
    void focus_window(std::optional<WindowClass> window);

    // Sends the event as the hardware would: through every enabled, attached tap that watches
    // its type, newest tap first, each on the thread of its run loop, waiting for each verdict.
    // True when it reached the focused application, false when a tap dropped it. A tap
    // callback must not inject or post itself.
    bool inject(const KeyEvent& event);

    // Every event posted through a source, in order.
    std::vector<KeyEvent> posted() const;
    // Every event that reached the focused application (injected or posted), in order.
    std::vector<KeyEvent> delivered() const;

    struct TapInfo {
        std::uint64_t mask = 0;
        bool enabled = false;
        bool attached = false;
        std::vector<KeyCombination> droppable;
    };
    // The live taps, newest first.
    std::vector<TapInfo> taps() const;

private:
    std::shared_ptr<KeyboardState> state_;
};

}  // namespace nv::os::sim
