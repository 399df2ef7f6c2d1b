#pragma once

// Helpers for tests that run against the desktop services of scripts/with-services: a
// keyboard that the X server takes for a person's, a focused window with a text entry, a
// focused window of a chosen class that records its keys, and a plain requestor of the
// clipboard.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nv/testing/testing.hpp"

namespace nv::os::testing {

// Skips the current test when the service is not running.
#define NV_REQUIRE_SERVICE(name)             \
    if (!::nv::testing::has_service(name)) \
    GTEST_SKIP() << "needs the " << (name) << " service: run the test under scripts/with-services"

// A limit on a test's main loop: `expire` runs once on the default main context when `after` has
// passed, unless the limit has gone first, which removes its timer, so that it never fires on
// what the test has already destroyed.
class MainLoopLimit {
public:
    MainLoopLimit(std::chrono::milliseconds after, std::function<void()> expire);
    ~MainLoopLimit();
    MainLoopLimit(const MainLoopLimit&) = delete;
    MainLoopLimit& operator=(const MainLoopLimit&) = delete;

    bool expired() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Stand-ins for the desktop's programs: scripts in a folder of their own, put in front of PATH
// while they live, that report each start (the program's name and its arguments, one line)
// through a pipe the test reads, so that programs nobody waits for are seen too.
class StandInPrograms {
public:
    explicit StandInPrograms(const std::vector<std::string>& names);
    ~StandInPrograms();
    StandInPrograms(const StandInPrograms&) = delete;
    StandInPrograms& operator=(const StandInPrograms&) = delete;

    std::filesystem::path path(std::string_view name) const { return folder_ / name; }
    const std::filesystem::path& folder() const { return folder_; }

    // The next line a stand-in wrote, waiting at most the timeout; empty when none came.
    std::string next_started(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::filesystem::path folder_;
    int reader_ = -1;
    int keeper_ = -1;
    std::string old_path_;
};

// Presses keys on the X server's own keyboard device (not XTest's), so that they look typed by
// a person. Keys are XKB key names, which name positions: "LCTL", "SPCE", "AC01" (the US A).
class RealKeyboard {
public:
    // Nothing when the display has no keyboard device besides XTest's.
    static std::unique_ptr<RealKeyboard> open();
    ~RealKeyboard();
    RealKeyboard(const RealKeyboard&) = delete;
    RealKeyboard& operator=(const RealKeyboard&) = delete;

    void press(std::string_view key);
    void release(std::string_view key);
    // Presses then releases.
    void tap(std::string_view key);

    struct State;

private:
    explicit RealKeyboard(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The keys the X server holds down, by their XKB names: on the core keyboard (whichever device
// pressed them), and on XTest's own device, whose held keys no person can let go of.
struct KeysDown {
    std::vector<std::string> core;
    std::vector<std::string> xtest;

    friend bool operator==(const KeysDown&, const KeysDown&) = default;
    friend void PrintTo(const KeysDown& keys, std::ostream* out) {
        *out << "core {";
        for (const auto& key : keys.core) *out << ' ' << key;
        *out << " } xtest {";
        for (const auto& key : keys.xtest) *out << ' ' << key;
        *out << " }";
    }
};
KeysDown keys_down();

// A GTK window with one text entry that has the keyboard focus, served by a GTK main loop on a
// thread of its own.
class EntryWindow {
public:
    // Nothing when GTK cannot start or the window never gets the focus.
    static std::unique_ptr<EntryWindow> open();
    ~EntryWindow();
    EntryWindow(const EntryWindow&) = delete;
    EntryWindow& operator=(const EntryWindow&) = delete;

    std::string text();
    // Waits until the entry's text satisfies the test, at most the timeout; false if it never did.
    bool wait_for_text(const std::function<bool(const std::string&)>& test,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The clipboard as the window's application sets and reads it.
    void set_clipboard_text(const std::string& text);
    std::optional<std::string> clipboard_text();

    struct State;

private:
    explicit EntryWindow(std::shared_ptr<State> state, std::thread thread);
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A plain X window with a chosen WM_CLASS that takes the keyboard focus and keeps the key
// presses that reach it, served on a thread of its own. Like a terminal emulator, it pastes the
// CLIPBOARD text when V arrives with exactly the paste modifiers (X modifier masks).
class KeyWindow {
public:
    // Where the class is and what holds the focus: the classed window itself; a child window
    // without a class inside it (as toolkits focus); or a top-level frame without a class that
    // holds the classed window (as a window manager reparents).
    enum class Layout { Plain, FocusedChild, InFrame };

    struct Press {
        unsigned long keysym = 0;  // the key's symbol without modifiers (XK_v for V)
        unsigned modifiers = 0;    // the X modifier masks held when it arrived

        friend bool operator==(const Press&, const Press&) = default;
        friend void PrintTo(const Press& press, std::ostream* out) {
            *out << "keysym 0x" << std::hex << press.keysym << " with modifiers 0x" << press.modifiers << std::dec;
        }
    };

    // No class at all when both texts are empty. Nothing when the window never gets the focus.
    static std::unique_ptr<KeyWindow> open(const std::string& instance, const std::string& name,
                                           unsigned paste_modifiers, Layout layout = Layout::Plain);
    ~KeyWindow();
    KeyWindow(const KeyWindow&) = delete;
    KeyWindow& operator=(const KeyWindow&) = delete;

    // The presses of keys other than modifier keys, in order.
    std::vector<Press> presses();
    // Waits until a press of the key has arrived, at most the timeout; false if none did.
    bool wait_for_press(unsigned long keysym, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until this many presses have arrived, at most the timeout; false if they did not.
    bool wait_for_presses(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything pasted so far; waits until it satisfies the test, at most the timeout.
    bool wait_for_pasted(const std::function<bool(const std::string&)>& test,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string pasted();
    // The window that holds the class (the frame's client with Layout::InFrame).
    unsigned long window() const;

    struct State;

private:
    explicit KeyWindow(std::shared_ptr<State> state, std::thread thread);
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// One conversion of the CLIPBOARD selection by a client of its own: the property type's name,
// the format and the data (32-bit data as longs, as Xlib gives it); nothing when refused.
struct SelectionData {
    std::string type;
    int format = 0;
    std::string data;
};
std::optional<SelectionData> read_clipboard(std::string_view target);

// The words a launcher runs for a desktop entry: its Exec read as the format says (GLib, asked
// strictly), split as a shell would split it, and each %% left as %. Empty when the entry
// cannot be read so.
std::vector<std::string> exec_words(const std::filesystem::path& entry);

}  // namespace nv::os::testing
