#pragma once

// Runs the real application for tests: in folders of its own, on the display and session bus
// of scripts/with-services, and looks at its windows as the X server sees them.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nv/testing/testing.hpp"

namespace nv::app::testing {

// A home of its own: data, configuration and runtime folders under one temporary folder.
class AppHome {
public:
    AppHome();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path data_dir() const { return dir_ / "data" / "Nolvane"; }
    std::filesystem::path config_dir() const { return dir_ / "config"; }
    // The environment the application runs in: these folders plus the desktop services.
    std::map<std::string, std::string> environment() const;
    // Today's log file's text.
    std::string log_text() const;

private:
    nv::testing::TempDir dir_;
};

class AppProcess {
public:
    // Starts the program with exactly this environment; its output goes to files.
    AppProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment);
    // Kills the process when it still runs.
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status, once the process has ended within the time.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    std::string error_output() const;

private:
    nv::testing::TempDir output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The program under test (the build's `nolvane`).
std::filesystem::path application();

// Where a test leaves a file to look at afterwards (a screenshot): `name` in the build's
// artefacts folder, which is made when missing.
std::filesystem::path artefact(const std::string& name);

// Waits until `test` holds, checking every few milliseconds, at most the timeout (ten times
// that in a sanitizer build).
bool eventually(const std::function<bool()>& test, std::chrono::milliseconds timeout);

// X windows of a process.
using WindowId = unsigned long;
// The process's window of this label (the shell gives each window its label as its role).
std::optional<WindowId> find_window(pid_t pid, const std::string& label);
// The process's window with this title (a dialog has no label of ours).
std::optional<WindowId> find_titled_window(pid_t pid, const std::string& title);
bool viewable(WindowId window);
// Whether the keyboard's focus is in the window (on it or one of its own windows).
bool has_focus(WindowId window);
// Asks the window to close, as a window manager's close button does.
void request_close(WindowId window);
// The process's icon in an XEmbed system tray: its window that carries the embedding's
// information, once the tray has taken it in.
std::optional<WindowId> find_tray_icon(pid_t pid);
// The process's popup menu that is shown, if any.
std::optional<WindowId> find_shown_menu(pid_t pid);
// The smallest size the window asks the window manager for.
std::optional<std::pair<int, int>> smallest_size(WindowId window);
// Gives the window this size, as a window manager does when the user drags its edge.
void resize(WindowId window, int width, int height);
// Moves the pointer to a point of the window (its own coordinates), as a person's mouse does.
void point_at(WindowId window, int x, int y);
// Clicks a mouse button there: 1 the left, 2 the middle, 3 the right one.
void click(WindowId window, int x, int y, unsigned int button = 1);
// Presses and releases the key of this keysym name ("Up", "Return") on the test keyboard.
void press_key(const std::string& keysym);
// Another program's hold on a key pressed with a modifier key, both by X key name ("space",
// "Super_L"): an X key grab on the root window, with and without Caps Lock, for as long as it
// lives.
class KeyGrab {
public:
    KeyGrab(const std::string& name, const std::string& modifier);
    ~KeyGrab();
    KeyGrab(const KeyGrab&) = delete;
    KeyGrab& operator=(const KeyGrab&) = delete;
    bool held() const { return held_; }

private:
    void* display_ = nullptr;
    bool held_ = false;
};

// Presses (or releases) the key of an X key name ("Super_L", "space", "n"), as the keyboard does;
// the key goes where the desktop's focus is.
void key(const std::string& name, bool down);
// Presses and releases the key of each character in turn: lower-case letters and spaces.
void type(std::string_view text);

struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB
    std::size_t distinct_colours() const;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Saves it as a PNG to look at.
    void save(const std::filesystem::path& path) const;
};
std::optional<Capture> capture(WindowId window);
// Where the window's top left corner is on the screen, while it is shown.
std::optional<std::pair<int, int>> screen_position(WindowId window);

// A window of a program as it first came into sight, with the X server held still while it was
// looked at: made before the program starts (or before it shows the window again), it hears of
// every window the server maps from then on.
class FirstSight {
public:
    FirstSight();
    ~FirstSight();
    FirstSight(const FirstSight&) = delete;
    FirstSight& operator=(const FirstSight&) = delete;

    struct Seen {
        std::pair<int, int> position;  // its top left corner on the screen
        std::pair<int, int> screen;    // the screen's size
        // Whether the window manager's frame around it is larger than the window: a title bar or
        // borders of the window manager's own.
        bool framed = false;
        Capture pixels;
    };
    // The first sight of the process's window of this label; nothing when it did not come within
    // the time.
    std::optional<Seen> wait(pid_t pid, const std::string& label, std::chrono::milliseconds timeout);

private:
    void* display_ = nullptr;
};

// A window manager (openbox) on the display while it lives.
class WindowManager {
public:
    static constexpr const char* kProgram = "/usr/bin/openbox";
    explicit WindowManager(const AppHome& home);
    // Stops it, and waits until it has let go of the display.
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Whether it has taken the display within a few seconds.
    bool running() const;

private:
    std::optional<AppProcess> process_;
};

}  // namespace nv::app::testing
