/*
 * Starts programs in a closed-off environment and then watches and drives their windows through
 * the X server, as a user or a window manager would. A test makes a home, starts a process with
 * that home's environment, finds a window by the process id and a role or title, and passes the
 * window's id to the functions that look, click or type. Most of these open a short connection of
 * their own, so they share no state beyond the server itself. Objects that must hold something on
 * the server, such as a key grab or a choice of events, keep their connection open while they
 * live. Waiting is done by polling against a deadline that is stretched in sanitizer builds.
 */
#include "app_process.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <thread>

extern char** environ;

namespace nv::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

AppHome::AppHome() {
    for (const char* sub : {"home", "data", "config", "runtime"}) fs::create_directories(dir_ / sub);
    // The XDG base directory rules want the runtime folder open to its owner alone, and programs
    // may refuse one that others can enter.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

// Built from nothing rather than copied from the test's own environment, so a setting of the
// user's reaches the program only when it is named here.
std::map<std::string, std::string> AppHome::environment() const {
    std::map<std::string, std::string> env{
        {"HOME", (dir_ / "home").string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
        {"NO_AT_BRIDGE", "1"},
        {"PATH", "/usr/bin:/bin"},
    };
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "NOLVANE_LOG"}) {
        // A variable that is not set stays absent, which a program can tell from an empty one.
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    // The sound server is found in the services' own runtime folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        // XDG_RUNTIME_DIR was replaced above, so the sound client would look in the wrong place.
        // With /run/user/1000 as the real folder this gives unix:/run/user/1000/pulse/native.
        env["PULSE_SERVER"] = std::string("unix:") + runtime + "/pulse/native";
    }
    return env;
}

std::string AppHome::log_text() const {
    std::string text;
    std::error_code ec;
    // With the error code, a log folder that does not exist yet gives an empty text instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(data_dir() / "logs", ec)) {
        text += nv::testing::read_file(entry.path());
    }
    return text;
}

AppProcess::AppProcess(const fs::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& environment) {
    // The pointers handed to the new process point into these strings, so the list must be
    // complete before the first pointer is taken: growing it later could move the strings.
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : environment) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (output_ / "stdout").string();
    const std::string err = (output_ / "stderr").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The program is started by its path, with no search through PATH. On failure the pid is -1,
    // which wait, running and the destructor all take as no process.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

AppProcess::~AppProcess() {
    // Once a status is stored the child has been reaped and its pid may belong to another process,
    // so it must not be signalled.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        // Collects the killed child, which would otherwise stay behind as a zombie.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::optional<int> AppProcess::wait(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so the stored status answers later calls.
    if (status_ || pid_ <= 0) return status_;
    eventually(
        [&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            // Follows the shell's way of putting both endings in one number: exit(3) gives 3, and
            // death by SIGKILL, signal 9, gives 128 + 9 = 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout);
    return status_;
}

// A zero timeout still asks once, because eventually tests before it looks at the clock. A process
// that has just ended is reaped here as well.
bool AppProcess::running() { return pid_ > 0 && !wait(0ms); }

std::string AppProcess::error_output() const { return nv::testing::read_file(output_ / "stderr"); }

fs::path application() { return NV_APPLICATION; }

fs::path artefact(const std::string& name) {
    const fs::path folder = fs::path(NV_ARTEFACTS);
    fs::create_directories(folder);
    return folder / name;
}

// A sanitizer build runs the program several times slower; its limits grow with it, so that
// only a condition that never comes fails.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowness = 10;
#else
constexpr int kSlowness = 1;
#endif

bool eventually(const std::function<bool()>& test, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout * kSlowness;
    for (;;) {
        // The test comes before the deadline check, so it runs at least once, and once more after
        // the last sleep.
        if (test()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

namespace {

// Windows come and go while they are looked at; an error about one that just went is no failure.
int ignore_errors(::Display*, XErrorEvent*) { return 0; }

// A connection for the length of one scope. It may be null when no display can be reached, so
// users check it before the first call. The error handler is shared by the whole test process;
// Xlib's default one would end that process on an error about a vanished window.
struct Display {
    Display() { XSetErrorHandler(ignore_errors); }
    ::Display* display = XOpenDisplay(nullptr);
    ~Display() {
        if (display) XCloseDisplay(display);
    }
};

// The one 32-bit value of a property of this type (Xlib hands such values over as longs).
template <typename T>
std::optional<T> single_value(::Display* d, Window w, const char* name, Atom wanted_type) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<T> value;
    // The length is counted in 32-bit units, so one item is read even from a longer list. A
    // property of another type also returns Success but with no items, which is why the count is
    // checked.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, wanted_type, &type, &format, &count,
                           &after, &data) == Success && data && count == 1) {
        value = static_cast<T>(*reinterpret_cast<long*>(data));
    }
    if (data) XFree(data);
    return value;
}

bool has_property(::Display* d, Window w, const char* name) {
    Atom type = None;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Asks for zero length: only the type is of interest, and the server reports it as None when
    // the property does not exist.
    XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 0, False, AnyPropertyType, &type, &format, &count,
                       &after, &data);
    if (data) XFree(data);
    return type != None;
}

Window parent_of(::Display* d, Window w) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // When the window is already gone the parent stays None, the same answer as for the root
    // window.
    if (XQueryTree(d, w, &root, &parent, &children, &count) && children) XFree(children);
    return parent;
}

std::string role_of(::Display* d, Window w) {
    XTextProperty property{};
    std::string role;
    if (XGetTextProperty(d, w, &property, XInternAtom(d, "WM_WINDOW_ROLE", False)) && property.value) {
        role.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    }
    if (property.value) XFree(property.value);
    return role;
}

std::string title_of(::Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // The 1024 is in units of four bytes, so up to 4096 bytes of the title are read. A window
    // without this property gives an empty title.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data && format == 8) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    return title;
}

void collect(::Display* d, Window w, std::vector<Window>& out) {
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window that vanished during the walk ends only its own branch.
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        // The window goes in before its children, so searches meet outer windows first.
        out.push_back(children[i]);
        collect(d, children[i], out);
    }
    if (children) XFree(children);
}

}  // namespace

namespace {

// The first window of the process, in the order of the window tree, that passes the test.
std::optional<WindowId> find_own(::Display* d, pid_t pid, const std::function<bool(::Display*, Window)>& test) {
    std::vector<Window> all;
    collect(d, DefaultRootWindow(d), all);
    for (Window w : all) {
        // A window without the pid property gives an empty optional, which equals no pid. Checking
        // the owner first spares the further requests for other programs' windows.
        if (single_value<long>(d, w, "_NET_WM_PID", XA_CARDINAL) == pid && test(d, w)) return w;
    }
    return std::nullopt;
}

// Window ids belong to the server, not to a connection, so the result can still be used after this
// one closes.
std::optional<WindowId> find_own(pid_t pid, const std::function<bool(::Display*, Window)>& test) {
    Display x;
    if (!x.display) return std::nullopt;
    return find_own(x.display, pid, test);
}

}  // namespace

std::optional<WindowId> find_window(pid_t pid, const std::string& label) {
    return find_own(pid, [&](::Display* d, Window w) { return role_of(d, w) == label; });
}

std::optional<WindowId> find_titled_window(pid_t pid, const std::string& title) {
    return find_own(pid, [&](::Display* d, Window w) { return title_of(d, w) == title; });
}

std::optional<WindowId> find_tray_icon(pid_t pid) {
    return find_own(pid, [](::Display* d, Window w) {
        // Until a tray takes it in, the icon's window may still sit directly on the root; a
        // different parent is the sign of embedding.
        return has_property(d, w, "_XEMBED_INFO") && parent_of(d, w) != DefaultRootWindow(d);
    });
}

std::optional<WindowId> find_shown_menu(pid_t pid) {
    return find_own(pid, [](::Display* d, Window w) {
        XWindowAttributes attributes;
        const Atom menu = XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
        // Only the first type in the window's list is compared. Being viewable matters as well,
        // since a toolkit can keep a closed menu's window for its next use.
        return single_value<Atom>(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM) == menu &&
               XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
    });
}

bool viewable(WindowId window) {
    Display x;
    XWindowAttributes attributes;
    // Viewable means that the window and all its ancestors are mapped, so a window inside a hidden
    // frame does not count.
    return x.display && XGetWindowAttributes(x.display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

bool has_focus(WindowId window) {
    Display x;
    if (!x.display) return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x.display, &focus, &revert);
    // Up from the focused window to the root.
    while (focus != None && focus != PointerRoot) {
        // The focus may rest on a window inside the one asked about, so each ancestor is compared
        // in turn.
        if (focus == window) return true;
        Window root, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.display, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        // The top of this branch has been reached without a match.
        if (parent == root) return false;
        focus = parent;
    }
    return false;
}

void request_close(WindowId window) {
    Display x;
    if (!x.display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window. It is a request: the program decides whether to close, hide or ask.
    XSendEvent(x.display, window, False, NoEventMask, &event);
    XFlush(x.display);
}

std::optional<std::pair<int, int>> smallest_size(WindowId window) {
    Display d;
    XSizeHints hints{};
    long supplied = 0;
    // The minimum fields mean something only when the flag says the program set them.
    if (!d.display || !XGetWMNormalHints(d.display, window, &hints, &supplied) || !(hints.flags & PMinSize)) {
        return std::nullopt;
    }
    return std::make_pair(hints.min_width, hints.min_height);
}

void resize(WindowId window, int width, int height) {
    Display d;
    if (!d.display) return;
    XResizeWindow(d.display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(d.display);
}

void point_at(WindowId window, int x, int y) {
    Display d;
    if (!d.display) return;
    int root_x = 0, root_y = 0;
    Window child;
    // The fake pointer moves in screen coordinates. For a window whose corner is at (100, 50), the
    // point (10, 20) becomes (110, 70).
    XTranslateCoordinates(d.display, window, DefaultRootWindow(d.display), x, y, &root_x, &root_y, &child);
    // Screen -1 stands for the one the pointer is on now.
    XTestFakeMotionEvent(d.display, -1, root_x, root_y, CurrentTime);
    XFlush(d.display);
}

void click(WindowId window, int x, int y, unsigned int button) {
    // The move goes over a connection of its own, and closing that waits for the server to take
    // its requests, so the pointer is in place before the button goes down.
    point_at(window, x, y);
    Display d;
    if (!d.display) return;
    XTestFakeButtonEvent(d.display, button, True, CurrentTime);
    // Without the release the button would stay held for whatever the test does next.
    XTestFakeButtonEvent(d.display, button, False, CurrentTime);
    XFlush(d.display);
}

KeyGrab::KeyGrab(const std::string& name, const std::string& modifier) {
    ::Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    // Kept before the checks below, so the destructor closes the connection also when no key was
    // grabbed.
    display_ = d;
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
    const unsigned modifiers = XkbKeysymToModifiers(d, XStringToKeysym(modifier.c_str()));
    // An unknown key name, or a second key that is no modifier in the current layout, leaves
    // nothing grabbed and held() false.
    if (code == 0 || modifiers == 0) return;
    // A grab matches the exact set of modifiers, so with Caps Lock on the first one would not
    // fire; the second covers that state.
    for (const unsigned lock : {0u, static_cast<unsigned>(LockMask)}) {
        XGrabKey(d, code, modifiers | lock, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    }
    // Waits for the server to work through the grabs, so they do not still sit in the buffer when
    // the constructor returns.
    XSync(d, False);
    held_ = true;
}

KeyGrab::~KeyGrab() {
    // The server drops a client's grabs when its connection closes, so no separate ungrab is
    // needed.
    if (display_) XCloseDisplay(static_cast<::Display*>(display_));
}

// A pressed key stays down after this connection closes, so each press needs its release. Holding
// "Super_L" down, pressing "space" and letting go of "Super_L" makes a shortcut.
void key(const std::string& name, bool down) {
    Display d;
    if (!d.display) return;
    const KeyCode code = XKeysymToKeycode(d.display, XStringToKeysym(name.c_str()));
    if (code == 0) return;
    XTestFakeKeyEvent(d.display, code, down ? True : False, CurrentTime);
    XFlush(d.display);
}

void press_key(const std::string& keysym) {
    key(keysym, true);
    key(keysym, false);
}

void type(std::string_view text) {
    for (const char c : text) {
        // X names a letter's key by the letter itself but a blank by the word "space". No Shift is
        // pressed, so a capital would come out as its small letter.
        press_key(c == ' ' ? "space" : std::string(1, c));
    }
}

namespace {

// The pixels of a drawable of that size, as they are on the screen.
std::optional<Capture> read_pixels(::Display* display, Drawable drawable, int width, int height) {
    XImage* image = XGetImage(display, drawable, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Capture shot{width, height, {}};
    shot.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Row by row from the top, the order that Capture::at counts in. The mask drops the bits
        // above the 24 of colour, where a 32-bit window keeps its transparency.
        for (int x = 0; x < width; ++x) shot.pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return shot;
}

}  // namespace

std::optional<Capture> capture(WindowId window) {
    Display x;
    XWindowAttributes attributes;
    // Reading the image of a window that is not viewable is an X error, so it is checked first.
    if (!x.display || !XGetWindowAttributes(x.display, window, &attributes) || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    return read_pixels(x.display, window, attributes.width, attributes.height);
}

std::optional<std::pair<int, int>> screen_position(WindowId window) {
    Display x;
    XWindowAttributes attributes;
    if (!x.display || !XGetWindowAttributes(x.display, window, &attributes) || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    int left = 0, top = 0;
    Window child = None;
    // This is the corner of the program's own window, without the frame a window manager may have
    // put around it.
    if (!XTranslateCoordinates(x.display, window, DefaultRootWindow(x.display), 0, 0, &left, &top, &child)) {
        return std::nullopt;
    }
    return std::make_pair(left, top);
}

FirstSight::FirstSight() {
    ::Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    display_ = d;
    XSetErrorHandler(ignore_errors);
    // The windows on the root, and the windows inside each (a window manager's frames hold the
    // programs' windows), as they are mapped; those there already too (a window shown again).
    const Window root = DefaultRootWindow(d);
    // On the root this reports the creating, mapping and reparenting of its direct children;
    // windows deeper down need a selection on their own parent.
    XSelectInput(d, root, SubstructureNotifyMask);
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &parent, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) XSelectInput(d, children[i], StructureNotifyMask | SubstructureNotifyMask);
    }
    if (children) XFree(children);
    // The server has taken the selections before the constructor returns, so a program started
    // next cannot map a window unheard.
    XSync(d, False);
}

FirstSight::~FirstSight() {
    if (display_) XCloseDisplay(static_cast<::Display*>(display_));
}

namespace {

// The window as the server shows it now, if it is in sight.
std::optional<FirstSight::Seen> look_at(::Display* d, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    const Window root = DefaultRootWindow(d);
    FirstSight::Seen seen;
    Window child = None;
    XTranslateCoordinates(d, window, root, 0, 0, &seen.position.first, &seen.position.second, &child);
    XWindowAttributes screen;
    XGetWindowAttributes(d, root, &screen);
    seen.screen = {screen.width, screen.height};
    Window top = window;
    // Climbs until the parent is the root, leaving the outermost window around ours. With no
    // window manager that is normally the window itself, and the frame check below is then false.
    for (Window up = parent_of(d, top); up != None && up != root; up = parent_of(d, up)) top = up;
    XWindowAttributes outer;
    // Being inside another window is not enough: an 800 by 600 window in an 802 by 625 frame
    // counts as framed, one in a frame of exactly its own size does not.
    seen.framed = top != window && XGetWindowAttributes(d, top, &outer) &&
                  (outer.width != attributes.width || outer.height != attributes.height);
    auto pixels = read_pixels(d, window, attributes.width, attributes.height);
    if (!pixels) return std::nullopt;
    seen.pixels = std::move(*pixels);
    return seen;
}

}  // namespace

std::optional<FirstSight::Seen> FirstSight::wait(pid_t pid, const std::string& label,
                                                 std::chrono::milliseconds timeout) {
    auto* d = static_cast<::Display*>(display_);
    if (!d) return std::nullopt;
    const Window root = DefaultRootWindow(d);
    const auto deadline = std::chrono::steady_clock::now() + timeout * kSlowness;
    // The clock's zero lies long before now, so the first pass looks at once, without waiting for
    // an event.
    auto looked = std::chrono::steady_clock::time_point{};
    for (;;) {
        bool mapped = false;
        // Takes in everything that has arrived before looking, so several maps in a row cost one
        // search.
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
                // A window new on the root may be a window manager's frame, and the program's
                // window is then mapped or moved inside it, which is heard only with a selection
                // on the frame.
                XSelectInput(d, event.xcreatewindow.window, StructureNotifyMask | SubstructureNotifyMask);
            }
            mapped = mapped || event.type == MapNotify || event.type == ReparentNotify;
        }
        // At each map, and every so often for a window that came into sight before this
        // connection heard of the frame around it.
        const auto now = std::chrono::steady_clock::now();
        if (mapped || now - looked > 50ms) {
            looked = now;
            // From here the server serves this connection alone, so the window cannot move,
            // repaint or vanish between being found and being copied.
            XGrabServer(d);
            std::optional<Seen> seen;
            // The search must use this same connection: a second one opened now would wait for the
            // grab to end, and the grab for the search.
            if (const auto window = find_own(d, pid, [&](::Display* x, Window w) { return role_of(x, w) == label; })) {
                seen = look_at(d, *window);
            }
            XUngrabServer(d);
            // Sends the ungrab out at once; left in the buffer, it would keep other programs
            // frozen during the poll below.
            XFlush(d);
            if (seen) return seen;
        }
        // Checked after the look, so even a zero timeout gives one attempt.
        if (now >= deadline) return std::nullopt;
        // Sleeps until the server sends something, but at most 20 milliseconds, so the timed look
        // above also comes round when no event does.
        pollfd ready{ConnectionNumber(d), POLLIN, 0};
        ::poll(&ready, 1, 20);
    }
}

namespace {

bool window_manager_running() {
    Display x;
    if (!x.display) return false;
    // By convention (ICCCM) a window manager owns a selection named after its screen, "WM_S0" for
    // screen 0, so an owner means that one is in charge.
    const std::string selection = "WM_S" + std::to_string(DefaultScreen(x.display));
    return XGetSelectionOwner(x.display, XInternAtom(x.display, selection.c_str(), False)) != None;
}

}  // namespace

// Returns as soon as the program is started, without waiting for it to manage windows; running()
// does that waiting.
WindowManager::WindowManager(const AppHome& home)
    : process_(std::in_place, kProgram, std::vector<std::string>{"--sm-disable"}, home.environment()) {}

WindowManager::~WindowManager() {
    // Destroying the process object kills and reaps it. The server may notice the closed
    // connection a little later, hence the wait that follows.
    process_.reset();
    // The display's next user expects none.
    eventually([] { return !window_manager_running(); }, 10s);
}

bool WindowManager::running() const { return eventually(window_manager_running, 10s); }

std::size_t Capture::distinct_colours() const {
    // A flat, unpainted window gives 1, so a higher count is a sign that something was drawn.
    return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size();
}

void Capture::save(const fs::path& path) const {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    // A row in the pixbuf can be longer than its pixels: 5 pixels take 15 bytes but may be padded
    // to 16. Rows are therefore found by the stride, not by width * 3.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* data = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
            guchar* at = data + y * stride + x * 3;
            // Splits 0xRRGGBB into the pixbuf's byte order: 0x336699 is stored as 0x33, 0x66,
            // 0x99.
            at[0] = static_cast<guchar>(p >> 16);
            at[1] = static_cast<guchar>(p >> 8);
            at[2] = static_cast<guchar>(p);
        }
    }
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
}

}  // namespace nv::app::testing
