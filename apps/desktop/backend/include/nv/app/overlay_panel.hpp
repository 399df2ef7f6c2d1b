#pragma once

// The status pill itself: a small undecorated popup near the bottom of the screen, drawn by us,
// that clicks pass through and that never takes the keyboard focus. The controller (overlay.hpp)
// tells it what to show; everything here belongs to the main thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "nv/core/clock.hpp"

namespace nv::os {
class Shell;
}

namespace nv::app {

// What the pill shows.
enum class PillKind : std::uint8_t {
    Listening,  // recording
    Working,    // recognising or inserting
    Done,       // text pasted or typed
    Copied,     // text left on the clipboard
    Oops,       // nothing recognised, insertion blocked, or an error
};

// Seconds since the pill was first shown in this process (the clock of the looping animations)
// and since its current phrase came up (the clock of the one-off ones).
struct PillTimes {
    double since_shown = 0;
    double since_phrase = 0;
};

// The pill's content as the panel keeps it between frames.
class PillState {
public:
    using time_point = core::Clock::time_point;

    // Stores the kind and text. The phrase clock restarts only when either changed, so raising
    // the same phrase again does not replay its hop, shake or tick; the loop clock starts with
    // the first show and never moves again.
    void show(PillKind kind, std::string text, time_point now);
    // Clamped to [0, 1]; anything else (NaN included) below 0 counts as 0.
    void set_level(float level);

    bool has_content() const { return shown_since_.has_value(); }
    PillKind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    float level() const { return level_; }
    // Zero for a clock that reads earlier than the stored times.
    PillTimes times(time_point now) const;

private:
    PillKind kind_ = PillKind::Listening;
    std::string text_;
    time_point phrase_since_{};
    std::optional<time_point> shown_since_;
    float level_ = 0;
};

// The panel as the controller drives it. Every call is made on the main thread.
class PillPanel {
public:
    virtual ~PillPanel() = default;
    // Shows or raises the pill with this content, sized to the text and centred on the hidden
    // "overlay" web window; its animation runs while it is up.
    virtual void show_panel(PillKind kind, const std::string& text) = 0;
    // Takes the pill off the screen and stops its animation; the content stays.
    virtual void hide_panel() = 0;
    // The input level for the level meter, 0 to 1.
    virtual void set_level(float level) = 0;
};

// The pill as a GTK popup window: override-redirect (no window manager places, focuses or lists
// it), kept above, an empty input shape so that clicks reach the window below, and an RGBA
// visual so that its rounded body and shadow float over the desktop when a compositor runs,
// marked (a dock, _COMPTON_SHADOW 0) so that compositors add no shadow of their own. Without
// one, the window is cut to the body's shape instead.
//
// Made on the main thread, whose calls are the only ones it acts on; it may be dropped on any
// thread, its window then goes when the main loop runs next. The window is created on the first
// show and kept until the panel goes; no GTK work happens before that, so a panel can be made
// before the display is known.
class GtkPillPanel final : public PillPanel {
public:
    // `shell` gives the place of the "overlay" web window; `clock` drives the animations.
    explicit GtkPillPanel(os::Shell& shell, core::Clock& clock = core::Clock::system());
    ~GtkPillPanel() override;
    GtkPillPanel(const GtkPillPanel&) = delete;
    GtkPillPanel& operator=(const GtkPillPanel&) = delete;

    void show_panel(PillKind kind, const std::string& text) override;
    void hide_panel() override;
    void set_level(float level) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace nv::app
