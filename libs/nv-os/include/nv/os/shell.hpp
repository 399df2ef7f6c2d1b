#pragma once

// The webview shell: the application's native windows with their embedded pages, the pages'
// commands and events, the tray icon, and tasks for the main thread.
//
// Every operation may be called from any thread. Window work is carried out on the main thread
// (the one that runs the event loop); an operation that reads an answer waits for it, one that
// only acts waits too, so that its failure can be reported. A call made on the main thread runs
// inline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/result.hpp"

namespace nv::os {

// Screen coordinates in physical pixels, origin at the top left, y growing downwards.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    // Physical pixels per logical pixel.
    double scale_factor = 1.0;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The monitor whose area holds the point, if any.
std::optional<Monitor> monitor_containing(const std::vector<Monitor>& monitors,
                                          PhysicalPosition point);

// What a window shows of the application's own while its page has not drawn yet: the page's
// background colour with the logo in its middle, in the light and in the dark style.
struct WindowFrame {
    struct Style {
        // 0xRRGGBB
        std::uint32_t background = 0xFFFFFF;
        // An image file (SVG or PNG); none when empty.
        std::span<const unsigned char> logo;
    };
    Style light;
    Style dark;
    // The logo's width in logical pixels; its height follows.
    int logo_width = 170;
};

// Light or dark for what the shell draws of its own: as the application's setting says, or as
// the desktop's colour scheme does.
enum class ColorScheme { system, light, dark };

// A web window: a native window whose content is one page of the application.
struct WindowOptions {
    std::string label;
    // The page's path inside the application, with its query: "index.html", "prompt.html?app=X".
    std::string page;
    std::string title;
    // Logical pixels.
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool centered = false;
    bool visible = true;
    bool resizable = true;
    bool maximizable = true;
    // Whether the window can hold the keyboard focus at all, and whether it asks for it when
    // it is shown.
    bool focusable = true;
    bool focus_when_shown = true;
    // The window and its page draw no background of their own.
    bool transparent = false;
    // A frame and title bar of the window system. A window without one that the user may
    // resize can still be resized from its edges; the page marks its own drag regions.
    bool decorated = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    // The page loads when the window is first shown rather than when it is made: for a window
    // that may never be shown, which then costs no page process.
    bool load_when_shown = false;
    // The window appears with its page drawn, never blank: a showing waits until the page says
    // that it is drawn (its `ready()`). A page that fails to load is shown at once, one that
    // never says so after a few seconds.
    bool shown_once_painted = false;
    // For a window shown once painted: a page that takes longer than a moment (on a busy
    // computer) has the window appear with this frame meanwhile, about a second after the start
    // at the latest, and replace it once drawn; a page that never says so after some more seconds.
    std::optional<WindowFrame> frame;
};

enum class WindowEventKind { close_requested, moved };

struct WindowEvent {
    WindowEventKind kind;
    // The window's new outer position, for `moved`.
    PhysicalPosition position;
};

// What a window-event handler asks of the shell: a close request that is prevented leaves the
// window as it is.
enum class EventResponse { proceed, prevent_default };

using WindowEventHandler = std::function<EventResponse(const WindowEvent&)>;

struct TrayMenuItem {
    // An item with an empty id and text is a separator.
    std::string id;
    std::string text;
    bool is_separator() const { return id.empty() && text.empty(); }
};

struct TrayOptions {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    // A PNG image; without one the icon has no image.
    std::vector<unsigned char> icon_png;
    bool menu_on_left_click = true;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

// A command sent by a page: its name and one JSON object of named arguments.
struct CommandCall {
    // The label of the window whose page sent it.
    std::string window;
    std::string name;
    std::string args_json;
    // The page sent raw bytes (a binary body) where a JSON object of arguments belongs; the
    // commands then find none of their arguments.
    bool bytes_payload = false;
};

// The reply as JSON text, or the error text that the page's call rejects with.
using CommandReply = core::Result<std::string, std::string>;

// Arguments nest at most this deep, far beyond any real call; deeper ones are refused with this
// text before anything reads them, whose work (and stack) grows with the depth.
inline constexpr std::size_t kMaxArgumentNesting = 256;
inline constexpr std::string_view kArgumentsTooDeep = "the command's arguments nest more than 256 levels deep";

// Runs on the shell's dispatch threads, never on the main thread; several calls may run at once.
using CommandHandler = std::function<CommandReply(const CommandCall&)>;

// One embedded file served to the pages.
struct Asset {
    std::string_view mime_type;
    std::span<const unsigned char> bytes;
};

// Finds the file to serve for a request's path (without its query); nothing when none.
using AssetResolver = std::function<std::optional<Asset>(std::string_view path)>;

// The shell's own operations that a page may ask for, by window label. Operation names:
// "event:listen", and "window:" followed by "minimize", "toggle_maximize", "close", "hide",
// "show", "set_focus" or "start_dragging".
using PagePermissions = std::map<std::string, std::set<std::string>, std::less<>>;

// Told to the pages that listen to it as the application ends, so that they save what they still
// hold (a note typed a moment ago). A listener may return a promise: the end waits until every
// listener's promise has settled, at most `kEndingWait`, so a page that never answers cannot keep
// the application from ending.
inline constexpr std::string_view kEndingEvent = "app-ending";
inline constexpr std::chrono::milliseconds kEndingWait{2000};

class Shell {
public:
    virtual ~Shell() = default;

    // Windows, by label.
    virtual core::Result<void, std::string> create_window(const WindowOptions& options) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual core::Result<void, std::string> show_window(std::string_view label) = 0;
    virtual core::Result<void, std::string> hide_window(std::string_view label) = 0;
    virtual core::Result<void, std::string> unminimize_window(std::string_view label) = 0;
    virtual core::Result<void, std::string> focus_window(std::string_view label) = 0;
    // Closes the window at once, without a close request.
    virtual core::Result<void, std::string> destroy_window(std::string_view label) = 0;
    virtual core::Result<void, std::string> set_window_position(std::string_view label,
                                                                PhysicalPosition position) = 0;
    // Logical pixels.
    virtual core::Result<void, std::string> set_window_size(std::string_view label, double width,
                                                            double height) = 0;
    virtual std::optional<PhysicalSize> window_outer_size(std::string_view label) = 0;
    virtual std::optional<PhysicalPosition> window_outer_position(std::string_view label) = 0;
    // Replaces the window's event handler; it runs on the main thread.
    virtual core::Result<void, std::string> set_window_event_handler(
        std::string_view label, WindowEventHandler handler) = 0;

    // Screens.
    virtual std::optional<PhysicalPosition> pointer_position() = 0;
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;

    // Events to the pages that may listen: to every window, or to one.
    virtual core::Result<void, std::string> emit(std::string_view event,
                                                 std::string_view payload_json) = 0;
    virtual core::Result<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                    std::string_view payload_json) = 0;

    // Queues the task to the main thread and returns; runs it inline when called there. Fails
    // when the event loop has ended.
    virtual core::Result<void, std::string> run_on_main(std::function<void()> task) = 0;

    // The tray icon with its menu; the handlers run on the main thread.
    virtual core::Result<void, std::string> create_tray(
        const TrayOptions& options, std::function<void(std::string_view id)> on_menu,
        std::function<void(const TrayEvent&)> on_event) = 0;

    // Asks the event loop to end: with an exit code, or without one (as the window system
    // does when it would close the application), which the application may refuse. The loop
    // ends once the pages have had `kEndingEvent` and finished with it (or `kEndingWait` has
    // passed).
    virtual void request_exit(std::optional<int> code) = 0;

    // Light or dark for the windows' frames (system: the desktop's colour scheme, followed
    // while the application runs), as the page's own style will be.
    virtual void set_color_scheme(ColorScheme scheme) = 0;
};

}  // namespace nv::os
