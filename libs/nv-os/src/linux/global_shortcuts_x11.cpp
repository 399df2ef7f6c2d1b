#include "nv/os/global_shortcuts_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "nv/core/channel.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"
#include "x11_display.hpp"

namespace nv::os {

namespace {

constexpr std::string_view kTarget = "nv_os::global_shortcuts_x11";

KeySym keysym_for(core::Key key) {
    switch (key.kind()) {
        case core::Key::Kind::Space: return XK_space;
        case core::Key::Kind::Esc: return XK_Escape;
        case core::Key::Kind::F: return XK_F1 + (key.payload() - 1);
        case core::Key::Kind::Char: {
            const char32_t c = key.payload();
            if (c >= U'A' && c <= U'Z') return XK_a + (c - U'A');
            if (c >= U'0' && c <= U'9') return XK_0 + (c - U'0');
            return NoSymbol;
        }
        default: return NoSymbol;
    }
}

struct Delivery {
    std::shared_ptr<GlobalShortcuts::Handler> handler;
    ShortcutState state;
};

class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    X11GlobalShortcuts(x11::DisplayPtr display, int wake_fd)
        : display_(std::move(display)), wake_fd_(wake_fd), deliveries_(make_deliveries()) {
        Display* d = display_.get();
        // Repeats of a held key come as presses without releases between them.
        XkbSetDetectableAutoRepeat(d, True, nullptr);
        const auto modifier_of = [d](KeySym keysym, unsigned fallback) {
            const unsigned bits = XkbKeysymToModifiers(d, keysym);
            return bits != 0 ? bits : fallback;
        };
        alt_mask_ = modifier_of(XK_Alt_L, Mod1Mask);
        super_mask_ = modifier_of(XK_Super_L, Mod4Mask);
        num_lock_mask_ = XkbKeysymToModifiers(d, XK_Num_Lock);
    }

    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    ~X11GlobalShortcuts() override {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        wake();
        if (server_.joinable()) server_.join();
        // The runner ends once it has delivered what is queued.
        deliveries_.sender = std::nullopt;
        if (runner_.joinable()) runner_.join();
        close(wake_fd_);
    }

    core::Result<void, std::string> start() {
        auto server = core::spawn_thread("nv-shortcuts", [this] { serve(); });
        if (!server) return core::fail(std::move(server).error());
        server_ = std::move(*server);
        auto runner = core::spawn_thread("nv-shortcut-run", [this] { run_handlers(); });
        if (!runner) return core::fail(std::move(runner).error());
        runner_ = std::move(*runner);
        return {};
    }

    core::Result<Accelerator, std::string> parse(std::string_view text) override {
        auto accelerator = parse_accelerator(text);
        if (!accelerator) return accelerator;
        const core::Key key = accelerator->key;
        auto present = call<bool>([this, key]() -> core::Result<bool, std::string> { return keycode_for(key) != 0; });
        if (!present) return core::fail(std::move(present).error());
        if (!*present) return core::fail(fmt::format("this keyboard has no {} key", key.to_string()));
        return accelerator;
    }

    core::Result<void, std::string> register_shortcut(const Accelerator& accelerator, Handler handler) override {
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto done = call<bool>([this, accelerator, shared]() -> core::Result<bool, std::string> {
            auto grabbed = grab(accelerator, shared);
            if (!grabbed) return core::fail(std::move(grabbed).error());
            return true;
        });
        if (!done) return core::fail(std::move(done).error());
        return {};
    }

    core::Result<void, std::string> unregister_all() override {
        auto done = call<bool>([this]() -> core::Result<bool, std::string> {
            auto released = release_all();
            if (!released) return core::fail(std::move(released).error());
            return true;
        });
        if (!done) return core::fail(std::move(done).error());
        return {};
    }

private:
    struct Registration {
        KeyCode keycode;
        unsigned modifiers;
        std::shared_ptr<Handler> handler;
        bool down = false;
    };

    // Runs `task` on the serving thread, which owns the display connection, and waits for it.
    template <class T>
    core::Result<T, std::string> call(std::function<core::Result<T, std::string>()> task) {
        auto job = std::make_shared<std::packaged_task<core::Result<T, std::string>()>>(std::move(task));
        auto answer = job->get_future();
        {
            std::lock_guard guard(mutex_);
            if (stopping_ || ended_) return core::fail(std::string("the shortcut service has stopped"));
            jobs_.emplace_back([job] { (*job)(); });
        }
        wake();
        return answer.get();
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    }

    KeyCode keycode_for(core::Key key) {
        const KeySym keysym = keysym_for(key);
        return keysym == NoSymbol ? 0 : XKeysymToKeycode(display_.get(), keysym);
    }

    unsigned x_modifiers(std::uint8_t modifiers) const {
        unsigned bits = 0;
        if (modifiers & kModifierShift) bits |= ShiftMask;
        if (modifiers & kModifierControl) bits |= ControlMask;
        if (modifiers & kModifierAlt) bits |= alt_mask_;
        if (modifiers & kModifierSuper) bits |= super_mask_;
        return bits;
    }

    // The lock states a grab is made for.
    std::vector<unsigned> lock_variants() const {
        std::vector<unsigned> variants{0, LockMask};
        if (num_lock_mask_ != 0) variants.insert(variants.end(), {num_lock_mask_, LockMask | num_lock_mask_});
        return variants;
    }

    void ungrab(Display* d, const Registration& registration) {
        for (const unsigned variant : lock_variants()) {
            XUngrabKey(d, registration.keycode, registration.modifiers | variant, DefaultRootWindow(d));
        }
    }

    core::Result<void, std::string> grab(const Accelerator& accelerator, std::shared_ptr<Handler> handler) {
        Display* d = display_.get();
        const KeyCode keycode = keycode_for(accelerator.key);
        if (keycode == 0) return core::fail(fmt::format("this keyboard has no {} key", accelerator.key.to_string()));
        Registration registration{keycode, x_modifiers(accelerator.modifiers), std::move(handler)};
        const bool registered = std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
            return r.keycode == registration.keycode && r.modifiers == registration.modifiers;
        });
        if (registered) return core::fail(std::string("the shortcut is registered already"));
        x11::take_errors(d);
        for (const unsigned variant : lock_variants()) {
            XGrabKey(d, keycode, registration.modifiers | variant, DefaultRootWindow(d), False, GrabModeAsync,
                     GrabModeAsync);
        }
        XSync(d, False);
        const auto errors = x11::take_errors(d);
        if (errors.empty()) {
            registrations_.push_back(std::move(registration));
            return {};
        }
        // Whatever part of it was granted goes again.
        ungrab(d, registration);
        XSync(d, False);
        x11::take_errors(d);
        const bool taken = std::any_of(errors.begin(), errors.end(), [](const x11::XErrorRecord& error) {
            return error.request_code == X_GrabKey && error.error_code == BadAccess;
        });
        if (taken) return core::fail(fmt::format("another program holds {}", accelerator.text()));
        return core::fail(fmt::format("the X server refused to grab {} (error {})", accelerator.text(),
                                      errors.front().error_code));
    }

    core::Result<void, std::string> release_all() {
        Display* d = display_.get();
        x11::take_errors(d);
        for (const Registration& registration : registrations_) ungrab(d, registration);
        registrations_.clear();
        XSync(d, False);
        const auto errors = x11::take_errors(d);
        if (!errors.empty()) {
            return core::fail(fmt::format("the X server refused to release a key (error {})", errors.front().error_code));
        }
        return {};
    }

    void handle(XEvent& event) {
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            return;
        }
        if (event.type != KeyPress && event.type != KeyRelease) return;
        const XKeyEvent& key = event.xkey;
        if (event.type == KeyPress) {
            const unsigned held = key.state & (ShiftMask | ControlMask | alt_mask_ | super_mask_);
            for (Registration& registration : registrations_) {
                if (registration.keycode != key.keycode || registration.modifiers != held) continue;
                if (registration.down) return;  // a repeat
                registration.down = true;
                deliver(registration.handler, ShortcutState::Pressed);
                return;
            }
            return;
        }
        // The modifiers may be let go first: the release belongs to the key that went down.
        for (Registration& registration : registrations_) {
            if (registration.keycode != key.keycode || !registration.down) continue;
            registration.down = false;
            deliver(registration.handler, ShortcutState::Released);
            return;
        }
    }

    void deliver(const std::shared_ptr<Handler>& handler, ShortcutState state) {
        if (deliveries_.sender) (void)deliveries_.sender->try_send(Delivery{handler, state});
    }

    void serve() {
        Display* d = display_.get();
        while (true) {
            std::deque<std::function<void()>> jobs;
            bool stop = false;
            {
                std::lock_guard guard(mutex_);
                jobs.swap(jobs_);
                stop = stopping_ && jobs.empty();
            }
            for (auto& job : jobs) job();
            if (stop) break;
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            {
                std::lock_guard guard(mutex_);
                if (!jobs_.empty() || stopping_) continue;
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                core::log(core::Level::Error, kTarget, "cannot wait for shortcut keys", {{"error", std::strerror(errno)}});
                break;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!read(wake_fd_, &count, sizeof count);
            }
        }
        // Callers that queued nothing yet are refused from now on; those queued are answered.
        std::deque<std::function<void()>> late;
        {
            std::lock_guard guard(mutex_);
            ended_ = true;
            late.swap(jobs_);
        }
        for (auto& job : late) job();
    }

    void run_handlers() {
        while (true) {
            auto delivery = deliveries_.receiver.recv();
            if (!delivery) return;
            (*delivery->handler)(delivery->state);
        }
    }

    x11::DisplayPtr display_;
    int wake_fd_;
    unsigned alt_mask_ = Mod1Mask;
    unsigned super_mask_ = Mod4Mask;
    unsigned num_lock_mask_ = 0;

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool ended_ = false;

    // Only the serving thread touches these.
    std::vector<Registration> registrations_;

    struct Deliveries {
        std::optional<core::Sender<Delivery>> sender;
        core::Receiver<Delivery> receiver;
    };
    static Deliveries make_deliveries() {
        auto [sender, receiver] = core::unbounded<Delivery>();
        return {std::move(sender), std::move(receiver)};
    }
    Deliveries deliveries_;

    std::thread server_;
    std::thread runner_;
};

}  // namespace

core::Result<std::shared_ptr<GlobalShortcuts>, std::string> x11_global_shortcuts(const std::string& display_name) {
    auto display = x11::open_display(display_name);
    if (!display) return core::fail(std::move(display).error());
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return core::fail(std::string("cannot make an event descriptor: ") + std::strerror(errno));
    auto shortcuts = std::make_shared<X11GlobalShortcuts>(std::move(*display), wake_fd);
    if (auto started = shortcuts->start(); !started) return core::fail(std::move(started).error());
    return std::shared_ptr<GlobalShortcuts>(std::move(shortcuts));
}

}  // namespace nv::os
