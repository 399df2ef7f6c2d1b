#include "focus_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace nv::os::x11 {

namespace {

// How far down from a frame to look for its client: the client, or a frame inside a frame.
constexpr int kClientDepth = 2;
// How far up from the focus to look for the top-level window; trees are far shallower.
constexpr int kMaxParents = 64;

std::optional<WindowClass> class_of(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
    WindowClass found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (found.instance.empty() && found.name.empty()) return std::nullopt;
    return found;
}

// The window's parent and children (topmost last); false when the window is gone.
bool tree_of(Display* display, Window window, Window& parent, std::vector<Window>& children) {
    Window root = 0;
    Window* list = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &list, &count) == 0) return false;
    children.assign(list, list + count);
    if (list) XFree(list);
    return true;
}

// The window or the first of its ancestors below the root that has a class.
std::optional<WindowClass> class_upwards(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    for (int step = 0; step < kMaxParents && window != 0 && window != root; ++step) {
        if (auto found = class_of(display, window)) return found;
        Window parent = 0;
        std::vector<Window> children;
        if (!tree_of(display, window, parent, children)) return std::nullopt;
        window = parent;
    }
    return std::nullopt;
}

// A window below this one that has a class, topmost first, at most `depth` levels down.
std::optional<WindowClass> class_downwards(Display* display, Window window, int depth) {
    if (depth == 0) return std::nullopt;
    Window parent = 0;
    std::vector<Window> children;
    if (!tree_of(display, window, parent, children)) return std::nullopt;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (auto found = class_of(display, *it)) return found;
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (auto found = class_downwards(display, *it, depth - 1)) return found;
    }
    return std::nullopt;
}

// The window manager's active window, when it names one.
std::optional<Window> active_window(Display* display) {
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &left, &data);
    std::optional<Window> window;
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data) {
        const Window value = *reinterpret_cast<const Window*>(data);
        if (value != None) window = value;
    }
    if (data) XFree(data);
    return window;
}

}  // namespace

std::optional<WindowClass> focused_window_class(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    if (focus == PointerRoot) {
        // Keys go to the window under the pointer: the top-level window (or frame) there.
        Window pointer_root = None;
        Window child = None;
        int x = 0;
        int y = 0;
        int window_x = 0;
        int window_y = 0;
        unsigned mask = 0;
        if (XQueryPointer(display, root, &pointer_root, &child, &x, &y, &window_x, &window_y, &mask) && child != None) {
            focus = child;
        }
    }
    if (focus != None && focus != PointerRoot && focus != root) {
        if (auto found = class_upwards(display, focus)) return found;
        if (auto found = class_downwards(display, focus, kClientDepth)) return found;
    }
    if (const auto active = active_window(display)) {
        if (auto found = class_upwards(display, *active)) return found;
        if (auto found = class_downwards(display, *active, kClientDepth)) return found;
    }
    return std::nullopt;
}

}  // namespace nv::os::x11
