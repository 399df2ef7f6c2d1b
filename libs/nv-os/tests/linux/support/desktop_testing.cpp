/*
 * Gives tests a desktop to act on: programs on the PATH that report their start, keys sent through
 * an X keyboard device, windows that record what is typed or pasted, and readers of key state,
 * clipboard and desktop entries. Each of the two windows runs on its own thread and shares a State
 * with the test: handlers change it under a mutex and notify, and the wait methods sleep on its
 * condition variable. Opening a window blocks until it has the focus, and gives null after ten
 * seconds without it or when there is no display. The X helpers each open their own display
 * connection.
 */
#include "desktop_testing.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace nv::os::testing {

// Held by pointer, so the address given to the timer stays the same for the life of the limit. A
// timer of 0 means that it has fired.
struct MainLoopLimit::State {
    std::function<void()> expire;
    guint timer = 0;
};

MainLoopLimit::MainLoopLimit(std::chrono::milliseconds after, std::function<void()> expire)
    : state_(std::make_unique<State>()) {
    state_->expire = std::move(expire);
    // Attached to the default main context, so the limit takes effect only while something runs
    // that loop.
    state_->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
        [](gpointer data) -> gboolean {
            auto* state = static_cast<State*>(data);
            // Cleared before expire runs, so that expired() is already true inside it, and so that
            // the destructor does not remove a source that GLib drops on return.
            state->timer = 0;
            state->expire();
            return G_SOURCE_REMOVE;
        },
        state_.get(), nullptr);
}

MainLoopLimit::~MainLoopLimit() {
    // A timer still pending would otherwise fire with a pointer to the freed state.
    if (state_->timer != 0) g_source_remove(state_->timer);
}

bool MainLoopLimit::expired() const { return state_->timer == 0; }

StandInPrograms::StandInPrograms(const std::vector<std::string>& names) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nv-stand-ins.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for stand-in programs");
    folder_ = pattern;
    const auto pipe = folder_ / "started";
    if (mkfifo(pipe.c_str(), 0600) != 0) throw std::runtime_error("cannot make the stand-ins' pipe");
    // The order matters: a non-blocking open for reading succeeds without a writer, and the
    // blocking open for writing below then finds a reader. The other way round it would hang.
    reader_ = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    // Kept open for writing, so that a read finds the pipe empty rather than closed.
    keeper_ = open(pipe.c_str(), O_WRONLY);
    for (const auto& name : names) {
        const auto script = folder_ / name;
        // The temporary stream closes the file at the end of the statement; Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$(basename \"$0\") $*\" > '" << pipe.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    // Put in front, the folder hides real programs of the same names while all others are still
    // found.
    setenv("PATH", (folder_.string() + ":" + old_path_).c_str(), 1);
}

StandInPrograms::~StandInPrograms() {
    setenv("PATH", old_path_.c_str(), 1);
    if (reader_ >= 0) close(reader_);
    if (keeper_ >= 0) close(keeper_);
    std::error_code ec;
    // The error code form is used so that a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(folder_, ec);
}

// Gives the next line without its newline. On timeout it gives what has come so far, which is
// empty when nothing was started.
std::string StandInPrograms::next_started(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{reader_, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return line;
        char c = 0;
        // One byte at a time, so that a second line stays in the pipe for the next call: with "a
        // 1" and "b 2" waiting, two calls give them in turn.
        if (read(reader_, &c, 1) == 1) line += c;
    }
    line.pop_back();
    return line;
}

struct RealKeyboard::State {
    Display* display = nullptr;
    XDevice* device = nullptr;
    // std::less<> lets press and release look up a string_view without making a string of it.
    std::map<std::string, KeyCode, std::less<>> keycodes;
};

// Picks the first slave keyboard that is not the XTEST extension's own, so that its keys arrive as
// those of an ordinary device. Gives null without a display or such a keyboard. The keycodes are
// then read once, by their XKB key names.
std::unique_ptr<RealKeyboard> RealKeyboard::open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    auto state = std::make_unique<State>();
    state->display = display;

    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    const Atom xtest = XInternAtom(display, "XTEST Device", False);
    int keyboard = -1;
    for (int i = 0; i < count && keyboard < 0; ++i) {
        if (devices[i].use != XISlaveKeyboard) continue;
        int properties = 0;
        Atom* names = XIListProperties(display, devices[i].deviceid, &properties);
        // Reaching the end of the list means that the device lacks the property that marks XTEST's
        // devices; one without any properties passes too.
        if (std::find(names, names + properties, xtest) == names + properties) keyboard = devices[i].deviceid;
        XFree(names);
    }
    XIFreeDeviceInfo(devices);
    if (keyboard >= 0) state->device = XOpenDevice(display, static_cast<XID>(keyboard));
    if (!state->device) {
        // State has no destructor that closes the display, so this early return does it.
        XCloseDisplay(display);
        return nullptr;
    }

    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    XkbGetNames(display, XkbKeyNamesMask, xkb);
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        const char* name = xkb->names->keys[keycode].name;
        // An XKB name fills up to four bytes and has no terminator when it uses all of them:
        // "AC01" takes four, "TAB" three and a null. emplace keeps the first keycode when a name
        // occurs twice.
        state->keycodes.emplace(std::string(name, strnlen(name, XkbKeyNameLength)), static_cast<KeyCode>(keycode));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return std::unique_ptr<RealKeyboard>(new RealKeyboard(std::move(state)));
}

RealKeyboard::RealKeyboard(std::unique_ptr<State> state) : state_(std::move(state)) {}

RealKeyboard::~RealKeyboard() {
    // The device was opened on this connection, so it is closed first.
    XCloseDevice(state_->display, state_->device);
    XCloseDisplay(state_->display);
}

// Presses by key position, such as "AC01", whatever symbol the layout puts there. The key stays
// down until release is called for it. An unknown name throws before anything is sent.
void RealKeyboard::press(std::string_view key) {
    const auto it = state_->keycodes.find(key);
    if (it == state_->keycodes.end()) throw std::invalid_argument("no key named " + std::string(key));
    XTestFakeDeviceKeyEvent(state_->display, state_->device, it->second, True, nullptr, 0, CurrentTime);
    // Waits until the server has processed the request, so the key is down on return and a later
    // query on another connection sees it.
    XSync(state_->display, False);
}

void RealKeyboard::release(std::string_view key) {
    const auto it = state_->keycodes.find(key);
    if (it == state_->keycodes.end()) throw std::invalid_argument("no key named " + std::string(key));
    XTestFakeDeviceKeyEvent(state_->display, state_->device, it->second, False, nullptr, 0, CurrentTime);
    XSync(state_->display, False);
}

void RealKeyboard::tap(std::string_view key) {
    press(key);
    release(key);
}

// Reads two views of the keyboard: the core key state, and the state of XTEST's own slave
// keyboards. Keys sent by RealKeyboard go through another device, so they do not count among the
// latter. Both lists are empty without a display.
KeysDown keys_down() {
    KeysDown keys;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return keys;
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    XkbGetNames(display, XkbKeyNamesMask, xkb);
    const auto names_of = [&](const char* bits, std::vector<std::string>& names) {
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
            // The state is a bit per keycode, lowest bit first: keycode 38 is bit 6 of byte 4.
            if (((static_cast<unsigned char>(bits[keycode / 8]) >> (keycode % 8)) & 1) == 0) continue;
            const char* name = xkb->names->keys[keycode].name;
            names.emplace_back(name, strnlen(name, XkbKeyNameLength));
        }
    };

    // 32 bytes hold the 256 possible keycodes.
    std::array<char, 32> keymap{};
    XQueryKeymap(display, keymap.data());
    names_of(keymap.data(), keys.core);

    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    const Atom xtest = XInternAtom(display, "XTEST Device", False);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XISlaveKeyboard) continue;
        int properties = 0;
        Atom* names = XIListProperties(display, devices[i].deviceid, &properties);
        const bool is_xtest = std::find(names, names + properties, xtest) != names + properties;
        XFree(names);
        // The opposite choice to RealKeyboard::open, which skips these devices.
        if (!is_xtest) continue;
        XDevice* device = XOpenDevice(display, static_cast<XID>(devices[i].deviceid));
        if (!device) continue;
        if (XDeviceState* state = XQueryDeviceState(display, device)) {
            const XInputClass* data = state->data;
            for (int c = 0; c < state->num_classes; ++c) {
                if (data->c_class == KeyClass) names_of(reinterpret_cast<const XKeyState*>(data)->keys, keys.xtest);
                // The class records differ in size, so the next one is found by the byte length
                // that each carries.
                data = reinterpret_cast<const XInputClass*>(reinterpret_cast<const char*>(data) + data->length);
            }
            XFreeDeviceState(state);
        }
        XCloseDevice(display, device);
    }
    XIFreeDeviceInfo(devices);
    XkbFreeKeyboard(xkb, 0, True);
    XCloseDisplay(display);
    return keys;
}

// The widgets belong to the GTK thread. text and focused are copies of their state under the
// mutex, which the test's thread can wait on.
struct EntryWindow::State {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    bool focused = false;
};

namespace {

// Runs the work on the GTK thread and waits for its result.
template <class T>
T on_gtk(const std::function<T()>& work) {
    // Lives on the caller's stack, which works because the caller blocks on the future until the
    // work has run. The work is likewise passed by pointer and not copied.
    struct Call {
        const std::function<T()>* work;
        std::promise<T> result;
    } call{&work, {}};
    auto future = call.result.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->result.set_value((*c->work)());
            return G_SOURCE_REMOVE;
        },
        &call);
    return future.get();
}

void on_changed(GtkEditable* editable, gpointer data) {
    auto* state = static_cast<EntryWindow::State*>(data);
    std::lock_guard guard(state->mutex);
    // Copied on each change, so that wait_for_text can test it without a call into the GTK thread.
    state->text = gtk_entry_get_text(GTK_ENTRY(editable));
    state->changed.notify_all();
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* state = static_cast<EntryWindow::State*>(data);
    std::lock_guard guard(state->mutex);
    state->focused = true;
    state->changed.notify_all();
    // FALSE lets GTK go on with its own handling of the event.
    return FALSE;
}

// Without a window manager nobody gives the new window the focus: it takes it once mapped.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    gdk_window_focus(gtk_widget_get_window(widget), GDK_CURRENT_TIME);
    return FALSE;
}

}  // namespace

// Waits twice: first for the thread to say whether GTK found a display, then for the focus. The
// focus event comes through the main loop, so a window that is returned has a running loop to
// answer on_gtk.
std::unique_ptr<EntryWindow> EntryWindow::open() {
    auto state = std::make_shared<State>();
    std::promise<bool> started;
    auto started_future = started.get_future();
    std::thread thread([state, started = std::move(started)]() mutable {
        if (!gtk_init_check(nullptr, nullptr)) {
            started.set_value(false);
            return;
        }
        state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        state->entry = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(state->window), state->entry);
        g_signal_connect(state->entry, "changed", G_CALLBACK(on_changed), state.get());
        g_signal_connect(state->window, "focus-in-event", G_CALLBACK(on_focus_in), state.get());
        g_signal_connect(state->window, "map-event", G_CALLBACK(on_map), nullptr);
        gtk_widget_show_all(state->window);
        gtk_widget_grab_focus(state->entry);
        started.set_value(true);
        gtk_main();
        // Destroyed on the thread that made it, after the loop has ended; the events this causes
        // are then worked off before the thread goes.
        gtk_widget_destroy(state->window);
        while (gtk_events_pending()) gtk_main_iteration();
    });
    if (!started_future.get()) {
        thread.join();
        return nullptr;
    }
    // Made before the wait, so that a timeout runs its destructor, which stops the thread. The
    // lock is declared later and therefore released first, leaving the mutex free for handlers
    // that still run.
    auto window = std::unique_ptr<EntryWindow>(new EntryWindow(state, std::move(thread)));
    std::unique_lock lock(state->mutex);
    if (!state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->focused; })) return nullptr;
    return window;
}

EntryWindow::EntryWindow(std::shared_ptr<State> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

EntryWindow::~EntryWindow() {
    // gtk_main_quit acts on the loop of the thread that calls it, so it is sent there; only then
    // can the join return.
    on_gtk<bool>([] {
        gtk_main_quit();
        return true;
    });
    thread_.join();
}

// Asks the widget itself, whereas wait_for_text looks at the copy made by on_changed.
std::string EntryWindow::text() {
    return on_gtk<std::string>([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(state_->entry))); });
}

// Tests the current text first, so a change that came before the call counts. The test runs under
// the mutex and should be brief.
bool EntryWindow::wait_for_text(const std::function<bool(const std::string&)>& test,
                                std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return test(state_->text); });
}

// An X clipboard is served by its owner, so others can fetch the text while this window's loop
// runs.
void EntryWindow::set_clipboard_text(const std::string& text) {
    on_gtk<bool>([&] {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                               static_cast<gint>(text.size()));
        return true;
    });
}

std::optional<std::string> EntryWindow::clipboard_text() {
    return on_gtk<std::optional<std::string>>([]() -> std::optional<std::string> {
        // GTK runs the main loop while it waits for the owner's answer, so other handlers may run
        // during this call. It gives null when the clipboard has no text.
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (!text) return std::nullopt;
        std::string copy(text);
        g_free(text);
        return copy;
    });
}

// What stands above the mutex is set before the thread starts and, apart from mapped, does not
// change afterwards. What stands below it is shared with the test's thread.
struct KeyWindow::State {
    Display* display = nullptr;
    Window top = 0;      // the top-level window
    Window classed = 0;  // the window with the class
    Window focus = 0;    // the window given the focus
    unsigned paste_modifiers = 0;
    Atom clipboard = 0;
    Atom utf8 = 0;
    Atom property = 0;
    int wake_fd = -1;
    bool mapped = false;  // used by the window's thread alone

    std::mutex mutex;
    std::condition_variable changed;
    bool focused = false;
    std::vector<Press> presses;
    std::string pasted;

    // A focus request can come to nothing (the server drops one that it dates before the last
    // focus change, as when another window has just gone): it is made again until it holds.
    void take_focus() { XSetInputFocus(display, focus, RevertToPointerRoot, CurrentTime); }

    bool is_focused() {
        std::lock_guard guard(mutex);
        return focused;
    }

    // Changes and notifies under one lock, so that a waiter never sees half a change.
    void update(const std::function<void()>& change) {
        std::lock_guard guard(mutex);
        change();
        changed.notify_all();
    }

    void handle(XEvent& event) {
        // Lock states are masked out, so that they do not spoil the comparison with
        // paste_modifiers: Control with Caps Lock on is 4 | 2 = 6 and becomes 4.
        constexpr unsigned kModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        if (event.type == MapNotify && event.xmap.window == top) {
            mapped = true;
            // X refuses the focus to a window that is not viewable, so the request waits for the
            // map event.
            take_focus();
        } else if (event.type == FocusIn && event.xfocus.window == focus) {
            // Stays true from here on: a later loss of the focus is not recorded.
            update([&] { focused = true; });
        } else if (event.type == KeyPress) {
            // Index 0 is the symbol without Shift, so Shift+V is recorded as XK_v with ShiftMask.
            const KeySym keysym = XLookupKeysym(&event.xkey, 0);
            // Modifier keys are not recorded by themselves: Control+V counts as one press.
            if (IsModifierKey(keysym)) return;
            const Press press{keysym, event.xkey.state & kModifiers};
            update([&] { presses.push_back(press); });
            if (keysym == XK_v && press.modifiers == paste_modifiers) {
                // Only asks for the text. The clipboard's owner answers later, with the
                // SelectionNotify handled below.
                XConvertSelection(display, clipboard, utf8, property, classed, event.xkey.time);
            }
        } else if (event.type == SelectionNotify && event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long left = 0;
            unsigned char* bytes = nullptr;
            // The length counts units of four bytes, so up to 4 MiB are read. True deletes the
            // property once it has been read to the end, leaving it free for the next paste.
            XGetWindowProperty(display, classed, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &left, &bytes);
            const std::string text(reinterpret_cast<const char*>(bytes), bytes ? count : 0);
            if (bytes) XFree(bytes);
            // Appended, so several pastes add up in pasted.
            update([&] { pasted += text; });
        }
    }
};

// Builds the windows on the calling thread and then leaves the connection to the window's thread.
// instance and name become the two parts of WM_CLASS; when both are empty the property is not set
// at all.
std::unique_ptr<KeyWindow> KeyWindow::open(const std::string& instance, const std::string& name,
                                           unsigned paste_modifiers, Layout layout) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    auto state = std::make_shared<State>();
    state->display = display;
    state->paste_modifiers = paste_modifiers;
    state->clipboard = XInternAtom(display, "CLIPBOARD", False);
    state->utf8 = XInternAtom(display, "UTF8_STRING", False);
    state->property = XInternAtom(display, "NV_TEST_PASTE", False);
    // Becomes readable when the destructor writes to it, which ends the thread's otherwise
    // unlimited poll.
    state->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    const Window root = DefaultRootWindow(display);
    state->top = XCreateSimpleWindow(display, root, 0, 0, 320, 200, 0, 0, 0);
    state->classed = state->top;
    state->focus = state->top;
    // FocusedChild puts the focus on an inner window and the class on the outer one; InFrame does
    // the reverse. In any other layout one window has both.
    if (layout == Layout::FocusedChild) {
        state->focus = XCreateSimpleWindow(display, state->top, 0, 0, 320, 200, 0, 0, 0);
    } else if (layout == Layout::InFrame) {
        state->classed = XCreateSimpleWindow(display, state->top, 0, 0, 320, 200, 0, 0, 0);
    }
    if (!instance.empty() || !name.empty()) {
        // XClassHint takes pointers to writable characters, hence the copies.
        std::string res_name = instance;
        std::string res_class = name;
        XClassHint hint{res_name.data(), res_class.data()};
        XSetClassHint(display, state->classed, &hint);
    }
    XSelectInput(display, state->top, StructureNotifyMask | FocusChangeMask | KeyPressMask);
    if (state->focus != state->top) XSelectInput(display, state->focus, FocusChangeMask | KeyPressMask);
    // With the focus on the outer window, X can report a key to the inner one that the pointer is
    // over, so that one selects key presses too.
    if (state->classed != state->top) XSelectInput(display, state->classed, KeyPressMask);
    // The inner window is mapped first, so it is viewable as soon as the top one is and can take
    // the focus at once.
    XMapSubwindows(display, state->top);
    XMapWindow(display, state->top);
    XFlush(display);

    std::thread thread([state] {
        Display* d = state->display;
        for (;;) {
            // XPending sends what the handlers queued and reads what has come. Nothing else may
            // touch the connection before the poll: Xlib's XFlush also reads events into the
            // queue, where the poll would leave them until the next event woke it.
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                state->handle(event);
            }
            std::array<pollfd, 2> fds{{{ConnectionNumber(d), POLLIN, 0}, {state->wake_fd, POLLIN, 0}}};
            const bool waiting_for_focus = state->mapped && !state->is_focused();
            // Wakes every 100 ms only while the focus is still missing, to ask for it again;
            // otherwise it sleeps until an event or the destructor's wake.
            if (poll(fds.data(), fds.size(), waiting_for_focus ? 100 : -1) == 0 && waiting_for_focus) {
                state->take_focus();
            }
            if (fds[1].revents & POLLIN) break;
        }
        // Takes the inner windows with it.
        XDestroyWindow(d, state->top);
        XCloseDisplay(d);
    });
    auto window = std::unique_ptr<KeyWindow>(new KeyWindow(state, std::move(thread)));
    std::unique_lock lock(state->mutex);
    // On timeout the destructor of window stops the thread, after the lock declared later has been
    // released.
    if (!state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->focused; })) return nullptr;
    return window;
}

KeyWindow::KeyWindow(std::shared_ptr<State> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

KeyWindow::~KeyWindow() {
    // An eventfd takes writes of eight bytes; any value above 0 makes it readable.
    const std::uint64_t one = 1;
    (void)!write(state_->wake_fd, &one, sizeof one);
    thread_.join();
    // Closed after the join, since the thread polls it until its end.
    close(state_->wake_fd);
}

std::vector<KeyWindow::Press> KeyWindow::presses() {
    std::lock_guard guard(state_->mutex);
    return state_->presses;
}

// Looks at all presses since the window opened, so one that came before the call is enough.
bool KeyWindow::wait_for_press(unsigned long keysym, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
        return std::any_of(state_->presses.begin(), state_->presses.end(),
                           [&](const Press& press) { return press.keysym == keysym; });
    });
}

// Counts from the opening of the window, not from this call: to wait for two more after three, ask
// for five.
bool KeyWindow::wait_for_presses(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->presses.size() >= count; });
}

bool KeyWindow::wait_for_pasted(const std::function<bool(const std::string&)>& test,
                                std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return test(state_->pasted); });
}

std::string KeyWindow::pasted() {
    std::lock_guard guard(state_->mutex);
    return state_->pasted;
}

// The window that carries the class, which under InFrame is the inner one.
unsigned long KeyWindow::window() const { return state_->classed; }

// Asks the clipboard's owner for one format, named by target, and gives the raw bytes with their
// type and item size. Gives nothing without a display, when the owner refuses, or when no answer
// comes within 5 s.
std::optional<SelectionData> read_clipboard(std::string_view target) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    // Never mapped; it only serves as the place where the owner puts the answer.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom property = XInternAtom(display, "NV_TEST_PROBE", False);
    XConvertSelection(display, clipboard, XInternAtom(display, std::string(target).c_str(), False), property, window,
                      CurrentTime);
    XFlush(display);
    std::optional<SelectionData> result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // XPending also reads what has arrived, so the poll starts only when the queue is empty.
        // It sleeps at most 100 ms at a time, so that the deadline is checked.
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionNotify) continue;
        if (event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long left = 0;
            unsigned char* bytes = nullptr;
            XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &left, &bytes);
            // Xlib hands out 32-bit items as longs. Where a long has 8 bytes, three atoms take 3 *
            // 8 = 24 bytes, not 12.
            const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
            char* name = type != None ? XGetAtomName(display, type) : nullptr;
            result = SelectionData{name ? name : "", format,
                                   std::string(reinterpret_cast<const char*>(bytes), count * unit)};
            if (name) XFree(name);
            if (bytes) XFree(bytes);
        }
        // One answer settles it, a refusal too.
        break;
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return result;
}

// Splits the Exec line of a desktop entry into the words a launcher would start, undoing three
// layers in order: the key file's escapes, the shell-like quoting, and the doubled percent signs.
// Field codes such as %u stay as they are. An entry that cannot be read or parsed gives no words.
std::vector<std::string> exec_words(const std::filesystem::path& entry) {
    std::vector<std::string> words;
    GKeyFile* file = g_key_file_new();
    // With a place for the error, GLib refuses escapes that the format does not have, which it
    // otherwise lets through as they stand.
    GError* error = nullptr;
    gchar* exec = g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)
                      ? g_key_file_get_string(file, "Desktop Entry", "Exec", &error)
                      : nullptr;
    if (error) {
        g_error_free(error);
        // A value can come back along with the error, so it is dropped here and the entry then
        // gives no words.
        g_clear_pointer(&exec, g_free);
    }
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
        for (gchar** word = argv; *word; ++word) {
            std::string text = *word;
            // The search goes on behind the percent sign that was kept, so "%%%%" becomes "%%".
            // Starting again at the same place would shrink it to "%".
            for (auto at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) text.erase(at, 1);
            words.push_back(std::move(text));
        }
        g_strfreev(argv);
    }
    g_free(exec);
    g_key_file_free(file);
    return words;
}

}  // namespace nv::os::testing
