#pragma once

// The keyboard as the desktop offers it: a tap that sees (and may drop) every key event of the
// session on a thread of its own, a source that posts key events as if typed, and the class of
// the window those events reach. The layer only carries events; what the codes and flags mean,
// and which keys suit which window, is decided by the code that uses it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nv::os {

enum class EventType : std::uint32_t {
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    // Notices that the system has switched a tap off; they reach every tap whatever its mask.
    TapDisabledByTimeout = 0xFFFFFFFE,
    TapDisabledByUserInput = 0xFFFFFFFF,
};

// The bit of a key or flags event type in a tap's event mask.
constexpr std::uint64_t event_mask_bit(EventType type) noexcept {
    return std::uint64_t{1} << static_cast<std::uint32_t>(type);
}

struct KeyEvent {
    EventType type = EventType::KeyDown;
    // The virtual key code, by the key's position on an ANSI keyboard.
    std::int64_t keycode = 0;
    // The modifier flags word at the time of the event.
    std::uint64_t flags = 0;
    // The source-user-data field: whatever the poster wrote there, 0 for real keyboards.
    std::int64_t user_data = 0;
    // Characters a posted key event types instead of its key code's, in UTF-16.
    std::u16string unicode;

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class TapAction : std::uint8_t { Pass, Drop };

using TapCallback = std::function<TapAction(const KeyEvent&)>;

// A key press that a tap may drop: the key code going down while exactly these modifier flags
// are held.
struct KeyCombination {
    std::int64_t keycode = 0;
    std::uint64_t flags = 0;

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// The event loop of one thread. `run` serves the taps attached to it until `stop`, which any
// thread may call, even before `run` has begun (run then returns at once).
class RunLoop {
public:
    virtual ~RunLoop() = default;
    virtual void run() = 0;
    virtual void stop() = 0;
};

// An active tap: its callback decides for each event whether it goes on. Destroying it
// invalidates it; its callback is not called afterwards.
class EventTap {
public:
    virtual ~EventTap() = default;
    // Connects the tap to the calling thread's run loop, which then calls the callback on that
    // thread; nothing when it cannot be connected.
    virtual std::shared_ptr<RunLoop> attach_to_current_thread() = 0;
    // A new tap is off until enabled.
    virtual void enable(bool enabled) = 0;
    // The key presses the callback may drop from now on, replacing the previous ones; other
    // dropped events may still reach the application. Some systems can only hold a press back
    // when told in advance, by taking the key from every other program. Any thread may call it.
    // The reason when another program holds one of them; none is held then.
    virtual std::optional<std::string> set_droppable_keys(const std::vector<KeyCombination>& keys) = 0;
};

class EventSource {
public:
    virtual ~EventSource() = default;
    // A key event for the key code going down or up, with no flags; nothing when none can be
    // made.
    virtual std::optional<KeyEvent> create_key_event(std::int64_t keycode, bool key_down) = 0;
    // Posts the event where the hardware's events enter, ahead of every tap. The focused
    // application receives it with exactly its flags, whatever keys the user still holds; a
    // system that cannot post around held keys waits for them, bounded, so this may block.
    // It returns once the event has gone out.
    virtual void post(const KeyEvent& event) = 0;
};

// A window as its application names it: on X11 the two texts of its WM_CLASS property, the
// instance ("gnome-terminal-server", "xterm") and the class ("Gnome-terminal", "XTerm").
struct WindowClass {
    std::string instance;
    std::string name;

    friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // A tap on the login session, ahead of the taps already there, for the event types in the
    // mask. Nothing when the system refuses one (the user has not allowed keyboard monitoring).
    virtual std::unique_ptr<EventTap> create_tap(std::uint64_t event_mask, TapCallback callback) = 0;
    // A source that posts with the combined state of the session; nothing when none can be made.
    virtual std::unique_ptr<EventSource> create_source() = 0;
    // The window that posted keys reach now (the one with the keyboard focus), by its class;
    // nothing when no window has the focus or the focused one has no class.
    virtual std::optional<WindowClass> focused_window() = 0;
};

}  // namespace nv::os
