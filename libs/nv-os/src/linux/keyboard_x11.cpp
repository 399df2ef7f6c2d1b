#include "nv/os/keyboard_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "focus_x11.hpp"
#include "nv/core/log.hpp"
#include "x11_display.hpp"

namespace nv::os {

namespace {

constexpr std::string_view kTarget = "nv_os::keyboard_x11";

// The modifier bits of the flags word.
constexpr std::uint64_t kShiftFlag = 0x20000;
constexpr std::uint64_t kControlFlag = 0x40000;
constexpr std::uint64_t kAlternateFlag = 0x80000;
constexpr std::uint64_t kCommandFlag = 0x100000;

// The code of a key that has no ANSI position.
constexpr std::int64_t kNoPosition = -1;

// X key codes are 8 bits.
constexpr std::size_t kKeyCodes = 256;

// How long a posted key waits for the user's keys to come up, and how often it looks. People
// let go of a chord's keys up to a few hundred milliseconds apart.
constexpr auto kHeldKeysWait = std::chrono::milliseconds(1500);
constexpr auto kHeldKeysLook = std::chrono::milliseconds(5);

// The ANSI key code of each XKB key name, with the flag a modifier key sets. XKB names keys by
// their position ("AC01" is the first letter key of the home row), so a key keeps its code on
// every layout.
struct Position {
    std::string_view name;
    std::int64_t code;
    std::uint64_t flag;
};

constexpr auto kPositions = std::to_array<Position>({
    {"AC01", 0, 0},   {"AB05", 11, 0},  {"AB03", 8, 0},   {"AC03", 2, 0},   {"AD03", 14, 0},  {"AC04", 3, 0},
    {"AC05", 5, 0},   {"AC06", 4, 0},   {"AD08", 34, 0},  {"AC07", 38, 0},  {"AC08", 40, 0},  {"AC09", 37, 0},
    {"AB07", 46, 0},  {"AB06", 45, 0},  {"AD09", 31, 0},  {"AD10", 35, 0},  {"AD01", 12, 0},  {"AD04", 15, 0},
    {"AC02", 1, 0},   {"AD05", 17, 0},  {"AD07", 32, 0},  {"AB04", 9, 0},   {"AD02", 13, 0},  {"AB02", 7, 0},
    {"AD06", 16, 0},  {"AB01", 6, 0},   {"AE10", 29, 0},  {"AE01", 18, 0},  {"AE02", 19, 0},  {"AE03", 20, 0},
    {"AE04", 21, 0},  {"AE05", 23, 0},  {"AE06", 22, 0},  {"AE07", 26, 0},  {"AE08", 28, 0},  {"AE09", 25, 0},
    {"SPCE", 49, 0},  {"ESC", 53, 0},   {"RTRN", 36, 0},  {"TAB", 48, 0},   {"FK01", 122, 0}, {"FK02", 120, 0},
    {"FK03", 99, 0},  {"FK04", 118, 0}, {"FK05", 96, 0},  {"FK06", 97, 0},  {"FK07", 98, 0},  {"FK08", 100, 0},
    {"FK09", 101, 0}, {"FK10", 109, 0}, {"FK11", 103, 0}, {"FK12", 111, 0},
    // Insert stands where the ANSI layout has Help.
    {"INS", 114, 0},
    {"LFSH", 56, kShiftFlag},     {"RTSH", 60, kShiftFlag},     {"LCTL", 59, kControlFlag},
    {"RCTL", 62, kControlFlag},   {"LALT", 58, kAlternateFlag}, {"RALT", 61, kAlternateFlag},
    {"LWIN", 55, kCommandFlag},   {"RWIN", 54, kCommandFlag},
});

constexpr std::int64_t kLeftShiftCode = 56;
constexpr std::int64_t kLeftControlCode = 59;
constexpr std::int64_t kLeftAlternateCode = 58;

// What each X key code of the display is by position.
class KeyLayout {
public:
    static KeyLayout read(Display* display) {
        KeyLayout layout;
        XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
        if (!xkb) return layout;
        if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
            for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
                const char* raw = xkb->names->keys[keycode].name;
                const std::string_view name(raw, strnlen(raw, XkbKeyNameLength));
                const auto it = std::find_if(kPositions.begin(), kPositions.end(),
                                             [&](const Position& position) { return position.name == name; });
                if (it == kPositions.end()) continue;
                layout.codes_[static_cast<std::size_t>(keycode)] = it->code;
                layout.flags_[static_cast<std::size_t>(keycode)] = it->flag;
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
        return layout;
    }

    std::int64_t code(unsigned keycode) const { return keycode < kKeyCodes ? codes_[keycode] : kNoPosition; }
    std::uint64_t flag(unsigned keycode) const { return keycode < kKeyCodes ? flags_[keycode] : 0; }

    // The X key code at the position of the ANSI code.
    std::optional<KeyCode> keycode_for(std::int64_t code) const {
        if (code == kNoPosition) return std::nullopt;
        const auto it = std::find(codes_.begin(), codes_.end(), code);
        if (it == codes_.end()) return std::nullopt;
        return static_cast<KeyCode>(it - codes_.begin());
    }

private:
    KeyLayout() { codes_.fill(kNoPosition); }

    std::array<std::int64_t, kKeyCodes> codes_{};
    std::array<std::uint64_t, kKeyCodes> flags_{};
};

// The key events a tap should see coming back from the keyboard's own sources.
class PostedLog {
public:
    void add(unsigned keycode, bool press, std::int64_t user_data) {
        std::lock_guard guard(mutex_);
        // Events that never came back (posted before the tap listened) must not pile up.
        constexpr std::size_t kMaxKept = 1024;
        if (entries_.size() == kMaxKept) entries_.pop_front();
        entries_.push_back({keycode, press, user_data});
    }

    // The user data of a returning event of ours; nothing when it is somebody else's. Ours come
    // back in order, so older entries are events that were lost.
    std::optional<std::int64_t> take(unsigned keycode, bool press) {
        std::lock_guard guard(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            return entry.keycode == keycode && entry.press == press;
        });
        if (it == entries_.end()) return std::nullopt;
        const std::int64_t user_data = it->user_data;
        entries_.erase(entries_.begin(), std::next(it));
        return user_data;
    }

private:
    struct Entry {
        unsigned keycode;
        bool press;
        std::int64_t user_data;
    };

    std::mutex mutex_;
    std::deque<Entry> entries_;
};

// The keys a tap has grabbed. While one of them is down the whole keyboard goes to that tap, so
// a key posted then never reaches the focused window.
class GrabbedKeys {
public:
    void set(const std::bitset<kKeyCodes>& keys) {
        std::lock_guard guard(mutex_);
        keys_ = keys;
    }

    std::bitset<kKeyCodes> get() const {
        std::lock_guard guard(mutex_);
        return keys_;
    }

private:
    mutable std::mutex mutex_;
    std::bitset<kKeyCodes> keys_;
};

// What one tap shares with the keyboard's sources.
struct TapLink {
    PostedLog posted;
    GrabbedKeys grabbed;
};

// The keysym that types a character, or NoSymbol for a control character.
KeySym keysym_for(char32_t c) {
    if (c == U'\n') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return NoSymbol;
    // Latin-1 keysyms are the characters themselves; the rest of Unicode has its own range.
    if (c <= 0xFF) return c;
    return 0x01000000 | c;
}

std::u32string decode_utf16(const std::u16string& units) {
    std::u32string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            text.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            text.push_back(unit);
        }
    }
    return text;
}

// The posting connection and what every source and tap of one keyboard share.
class KeyboardShared {
public:
    KeyboardShared(std::string display_name, x11::DisplayPtr display, bool has_xtest)
        : display_name_(std::move(display_name)),
          display_(std::move(display)),
          layout_(KeyLayout::read(display_.get())),
          has_xtest_(has_xtest) {}

    ~KeyboardShared() {
        std::lock_guard guard(mutex_);
        // Spare key codes get no characters back: they had none before.
        for (const auto& [keycode, keysym] : bound_) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display_.get(), keycode, 1, &none, 1);
        }
        XSync(display_.get(), False);
    }

    KeyboardShared(const KeyboardShared&) = delete;
    KeyboardShared& operator=(const KeyboardShared&) = delete;

    const std::string& display_name() const { return display_name_; }
    bool has_xtest() const { return has_xtest_; }
    const KeyLayout& layout() const { return layout_; }

    std::shared_ptr<TapLink> new_tap_link() {
        auto link = std::make_shared<TapLink>();
        std::lock_guard guard(mutex_);
        std::erase_if(taps_, [](const auto& tap) { return tap.expired(); });
        taps_.push_back(link);
        return link;
    }

    std::mutex& mutex() { return mutex_; }

    // Waits until the server has handled what was posted; called with the mutex held. The
    // connection reads no events, so the keyboard-mapping notices it gets are thrown away.
    void sync() {
        Display* display = display_.get();
        XSync(display, False);
        x11::take_errors(display);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }

    // Called with the mutex held.
    std::optional<WindowClass> focused_window() {
        auto found = x11::focused_window_class(display_.get());
        // A window that went away while it was looked at leaves an error, and no answer.
        x11::take_errors(display_.get());
        return found;
    }

    // Lets the keys that would change a posted key event come up first: modifier keys (Caps
    // Lock aside, a lock that no held key makes) and keys a tap has grabbed, but not `own`, the
    // caller's own keys still down. It waits for them, bounded, letting go of the mutex held in
    // `lock` between looks; keys still down then are let go of for the user. They are not
    // pressed again afterwards: XTest's device would then hold a key that the user lets go of
    // on the keyboard, so that XTest's next press of it is dropped as a repeat, and a modifier
    // pressed again and then let go of alone opens the menu bar of some applications.
    void clear_the_way(std::unique_lock<std::mutex>& lock, const std::vector<KeyCode>& own, std::int64_t user_data) {
        Display* display = display_.get();
        std::bitset<kKeyCodes> watched = modifier_keys();
        for (const auto& tap : taps_) {
            if (auto link = tap.lock()) watched |= link->grabbed.get();
        }
        for (const KeyCode key : own) watched.reset(key);
        const auto deadline = std::chrono::steady_clock::now() + kHeldKeysWait;
        for (;;) {
            const std::bitset<kKeyCodes> held = keys_down() & watched;
            if (held.none()) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                std::string names;
                for (std::size_t keycode = 0; keycode < kKeyCodes; ++keycode) {
                    if (!held[keycode]) continue;
                    fake_key(static_cast<KeyCode>(keycode), false, user_data);
                    const char* name = XKeysymToString(XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0));
                    if (!names.empty()) names += ' ';
                    names += name ? std::string(name) : std::to_string(keycode);
                }
                core::log(core::Level::Info, kTarget, "keys still held were let go of for a posted key",
                          {{"keys", names}});
                return;
            }
            lock.unlock();
            std::this_thread::sleep_for(kHeldKeysLook);
            lock.lock();
        }
    }

    // Posts one key event through XTest; called with the mutex held. Every live tap learns it
    // first, so that none can see it come back before it is known.
    void fake_key(KeyCode keycode, bool press, std::int64_t user_data) {
        for (const auto& tap : taps_) {
            if (auto link = tap.lock()) link->posted.add(keycode, press, user_data);
        }
        XTestFakeKeyEvent(display_.get(), keycode, press ? True : False, CurrentTime);
    }

    // Types the characters with keys of the current layout, giving spare key codes the ones it
    // lacks; called with the mutex held.
    void type(const std::u16string& units, std::int64_t user_data) {
        Display* display = display_.get();
        XkbDescPtr xkb = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
        if (!xkb) {
            core::log(core::Level::Warn, kTarget, "cannot read the keyboard layout; nothing typed");
            return;
        }
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);

        // Which key, with or without Shift, makes each keysym in the current group, taking
        // the locked modifiers (Caps Lock) into account. Unshifted keys win.
        std::unordered_map<KeySym, std::pair<KeyCode, bool>> keys;
        const unsigned locked = state.locked_mods & ~static_cast<unsigned>(ShiftMask);
        for (const bool shift : {false, true}) {
            const unsigned mods = XkbBuildCoreState(locked | (shift ? ShiftMask : 0), state.group);
            for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
                KeySym keysym = NoSymbol;
                unsigned consumed = 0;
                if (XkbTranslateKeyCode(xkb, static_cast<KeyCode>(keycode), mods, &consumed, &keysym) &&
                    keysym != NoSymbol) {
                    keys.try_emplace(keysym, static_cast<KeyCode>(keycode), shift);
                }
            }
        }
        const auto shift_key = layout_.keycode_for(kLeftShiftCode);

        for (const char32_t c : decode_utf16(units)) {
            const KeySym keysym = keysym_for(c);
            if (keysym == NoSymbol) continue;
            auto it = keys.find(keysym);
            if (it == keys.end() || (it->second.second && !shift_key)) {
                const auto spare = bind_spare(xkb, keysym);
                if (!spare) {
                    core::log(core::Level::Warn, kTarget, "no spare key code for a character; skipped");
                    continue;
                }
                std::erase_if(keys, [&](const auto& entry) { return entry.second.first == *spare; });
                it = keys.insert_or_assign(keysym, std::pair{*spare, false}).first;
            }
            const auto [keycode, shift] = it->second;
            touch(keycode);
            if (shift) fake_key(*shift_key, true, user_data);
            fake_key(keycode, true, user_data);
            fake_key(keycode, false, user_data);
            if (shift) fake_key(*shift_key, false, user_data);
        }
        XkbFreeKeyboard(xkb, 0, True);
    }

private:
    // The keys down on the core keyboard, whichever device holds them.
    std::bitset<kKeyCodes> keys_down() {
        std::array<char, 32> keymap{};
        XQueryKeymap(display_.get(), keymap.data());
        std::bitset<kKeyCodes> down;
        for (std::size_t keycode = 0; keycode < kKeyCodes; ++keycode) {
            down[keycode] = (static_cast<unsigned char>(keymap[keycode / 8]) >> (keycode % 8)) & 1;
        }
        return down;
    }

    // The keys of every modifier but Lock, as the server maps them now.
    std::bitset<kKeyCodes> modifier_keys() {
        std::bitset<kKeyCodes> keys;
        XModifierKeymap* map = XGetModifierMapping(display_.get());
        if (!map) return keys;
        for (int modifier = 0; modifier < 8; ++modifier) {
            if (modifier == LockMapIndex) continue;
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
                if (keycode != 0) keys.set(keycode);
            }
        }
        XFreeModifiermap(map);
        return keys;
    }

    // A key code with no symbols for the keysym, or else the one bound the longest ago.
    std::optional<KeyCode> bind_spare(XkbDescPtr xkb, KeySym keysym) {
        std::optional<KeyCode> chosen;
        for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code && !chosen; ++keycode) {
            const bool ours = std::any_of(bound_.begin(), bound_.end(),
                                          [&](const auto& binding) { return binding.first == keycode; });
            if (!ours && XkbKeyNumSyms(xkb, keycode) == 0) chosen = static_cast<KeyCode>(keycode);
        }
        if (!chosen) {
            if (bound_.empty()) return std::nullopt;
            chosen = bound_.front().first;
            bound_.erase(bound_.begin());
        }
        KeySym symbol = keysym;
        XChangeKeyboardMapping(display_.get(), *chosen, 1, &symbol, 1);
        bound_.emplace_back(*chosen, keysym);
        return chosen;
    }

    // Keeps recently typed characters on their spare key codes.
    void touch(KeyCode keycode) {
        const auto it = std::find_if(bound_.begin(), bound_.end(),
                                     [&](const auto& binding) { return binding.first == keycode; });
        if (it != bound_.end()) std::rotate(it, std::next(it), bound_.end());
    }

    const std::string display_name_;
    std::mutex mutex_;
    x11::DisplayPtr display_;
    const KeyLayout layout_;
    const bool has_xtest_;
    std::vector<std::weak_ptr<TapLink>> taps_;
    // Spare key codes given a character, least recently used first. A binding outlives the
    // keystroke because applications look the symbol up when they handle the key, which may be
    // after the keystroke has been posted.
    std::vector<std::pair<KeyCode, KeySym>> bound_;
};

class X11Source final : public EventSource {
public:
    explicit X11Source(std::shared_ptr<KeyboardShared> shared) : shared_(std::move(shared)) {}

    ~X11Source() override {
        std::lock_guard guard(shared_->mutex());
        release_modifiers(0);
        shared_->sync();
    }

    X11Source(const X11Source&) = delete;
    X11Source& operator=(const X11Source&) = delete;

    std::optional<KeyEvent> create_key_event(std::int64_t keycode, bool key_down) override {
        if (!shared_->layout().keycode_for(keycode)) return std::nullopt;
        KeyEvent event;
        event.type = key_down ? EventType::KeyDown : EventType::KeyUp;
        event.keycode = keycode;
        return event;
    }

    void post(const KeyEvent& event) override {
        if (event.type != EventType::KeyDown && event.type != EventType::KeyUp) return;
        std::unique_lock lock(shared_->mutex());
        if (!event.unicode.empty()) {
            // The characters go in, down and up, with the key down; the key up has nothing left.
            if (event.type == EventType::KeyDown) {
                shared_->clear_the_way(lock, held_, event.user_data);
                shared_->type(event.unicode, event.user_data);
            }
        } else if (const auto keycode = shared_->layout().keycode_for(event.keycode)) {
            if (event.type == EventType::KeyDown) {
                shared_->clear_the_way(lock, held_, event.user_data);
                press_modifiers(event.flags, event.user_data);
                shared_->fake_key(*keycode, true, event.user_data);
            } else {
                shared_->fake_key(*keycode, false, event.user_data);
                release_modifiers(event.user_data);
            }
        }
        shared_->sync();
    }

private:
    void press_modifiers(std::uint64_t flags, std::int64_t user_data) {
        // Command shortcuts of the flags word are Control shortcuts here.
        const std::array<std::pair<std::uint64_t, std::int64_t>, 3> modifiers{{
            {kControlFlag | kCommandFlag, kLeftControlCode},
            {kShiftFlag, kLeftShiftCode},
            {kAlternateFlag, kLeftAlternateCode},
        }};
        for (const auto& [mask, code] : modifiers) {
            if ((flags & mask) == 0) continue;
            const auto keycode = shared_->layout().keycode_for(code);
            if (!keycode || std::find(held_.begin(), held_.end(), *keycode) != held_.end()) continue;
            shared_->fake_key(*keycode, true, user_data);
            held_.push_back(*keycode);
        }
    }

    void release_modifiers(std::int64_t user_data) {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) shared_->fake_key(*it, false, user_data);
        held_.clear();
    }

    std::shared_ptr<KeyboardShared> shared_;
    // Modifier keys this source pressed for a key that is still down.
    std::vector<KeyCode> held_;
};

class TapCore;

class X11RunLoop final : public RunLoop {
public:
    explicit X11RunLoop(int wake_fd) : wake_fd_(wake_fd) {}
    ~X11RunLoop() override { close(wake_fd_); }

    X11RunLoop(const X11RunLoop&) = delete;
    X11RunLoop& operator=(const X11RunLoop&) = delete;

    void run() override;

    void stop() override {
        stopped_ = true;
        wake();
    }

    void wake() {
        const std::uint64_t one = 1;
        // A full counter already wakes the loop; nothing else can fail here.
        (void)!write(wake_fd_, &one, sizeof one);
    }

    void attach(TapCore* core) {
        std::lock_guard guard(mutex_);
        core_ = core;
    }

    bool stopped() const { return stopped_; }
    int wake_fd() const { return wake_fd_; }

private:
    const int wake_fd_;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    TapCore* core_ = nullptr;
};

// One tap: a connection that reads raw key events and another that holds the key grabs, both
// served on the thread of the tap's run loop.
class TapCore {
public:
    static std::unique_ptr<TapCore> open(KeyboardShared& shared, std::uint64_t mask, TapCallback callback) {
        auto raw = x11::open_display(shared.display_name());
        if (!raw) {
            core::log(core::Level::Warn, kTarget, "cannot watch the keyboard", {{"error", raw.error()}});
            return nullptr;
        }
        auto grab = x11::open_display(shared.display_name());
        if (!grab) {
            core::log(core::Level::Warn, kTarget, "cannot watch the keyboard", {{"error", grab.error()}});
            return nullptr;
        }
        Display* display = raw->get();
        int opcode = 0;
        int first_event = 0;
        int first_error = 0;
        int major = 2;
        int minor = 2;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error) ||
            XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
            core::log(core::Level::Warn, kTarget, "cannot watch the keyboard",
                      {{"error", "the X server has no XInput 2.2"}});
            return nullptr;
        }
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        XISetMask(bits.data(), XI_RawKeyPress);
        XISetMask(bits.data(), XI_RawKeyRelease);
        XIEventMask selection{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        XISelectEvents(display, DefaultRootWindow(display), &selection, 1);

        auto core = std::unique_ptr<TapCore>(new TapCore(std::move(*raw), std::move(*grab), opcode, mask,
                                                         std::move(callback), shared.new_tap_link()));
        XSync(display, False);
        if (!x11::take_errors(display).empty()) {
            core::log(core::Level::Warn, kTarget, "cannot watch the keyboard",
                      {{"error", "the X server refused raw key events"}});
            return nullptr;
        }
        return core;
    }

    void enable(bool enabled) { enabled_ = enabled; }

    // The loop that serves the tap, woken when another thread has read its events.
    void set_loop(std::shared_ptr<X11RunLoop> loop) { loop_ = std::move(loop); }

    std::optional<std::string> set_droppable_keys(const std::vector<KeyCombination>& keys) {
        std::lock_guard guard(grab_mutex_);
        // Another thread's round trips below may queue the serving thread's events.
        const WakeOnExit wake(loop_.get());
        Display* display = grab_.get();
        const Window root = DefaultRootWindow(display);
        release_grabs();
        // Lock and Num Lock change the modifier state without changing what the user holds.
        std::vector<unsigned> variants{0, LockMask};
        if (num_lock_mask_ != 0) variants.insert(variants.end(), {num_lock_mask_, LockMask | num_lock_mask_});
        for (const auto& key : keys) {
            const auto keycode = layout_.keycode_for(key.keycode);
            if (!keycode) continue;
            const unsigned modifiers = x_modifiers(key.flags);
            for (const unsigned variant : variants) {
                // Keyboard mode sync: a press that starts the grab waits until the callback has
                // decided whether it goes on.
                XGrabKey(display, *keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeSync);
                grabs_.push_back({*keycode, modifiers | variant});
            }
        }
        XSync(display, False);
        const auto errors = x11::take_errors(display);
        if (errors.empty()) {
            std::bitset<kKeyCodes> grabbed;
            for (const auto& grab : grabs_) grabbed.set(grab.keycode);
            link_->grabbed.set(grabbed);
            return std::nullopt;
        }
        release_grabs();
        const bool taken = std::any_of(errors.begin(), errors.end(), [](const x11::XErrorRecord& error) {
            return error.request_code == X_GrabKey && error.error_code == BadAccess;
        });
        return std::string(taken ? "another program holds the key" : "the X server refused the key");
    }

    // Serves both connections until the loop is stopped.
    void serve(const X11RunLoop& loop) {
        Display* raw = raw_.get();
        Display* grab = grab_.get();
        while (!loop.stopped()) {
            drain_raw();
            drain_grab();
            if (loop.stopped()) break;
            if (XEventsQueued(raw, QueuedAlready) > 0 || grab_events_queued()) continue;
            std::array<pollfd, 3> fds{{{ConnectionNumber(raw), POLLIN, 0},
                                       {ConnectionNumber(grab), POLLIN, 0},
                                       {loop.wake_fd(), POLLIN, 0}}};
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
                core::log(core::Level::Error, kTarget, "cannot wait for key events", {{"error", std::strerror(errno)}});
                return;
            }
            if (fds[2].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!read(loop.wake_fd(), &count, sizeof count);
            }
        }
    }

private:
    struct Grab {
        KeyCode keycode;
        unsigned modifiers;
    };

    class WakeOnExit {
    public:
        explicit WakeOnExit(X11RunLoop* loop) : loop_(loop) {}
        ~WakeOnExit() {
            if (loop_) loop_->wake();
        }
        WakeOnExit(const WakeOnExit&) = delete;
        WakeOnExit& operator=(const WakeOnExit&) = delete;

    private:
        X11RunLoop* loop_;
    };

    TapCore(x11::DisplayPtr raw, x11::DisplayPtr grab, int opcode, std::uint64_t mask, TapCallback callback,
            std::shared_ptr<TapLink> link)
        : raw_(std::move(raw)),
          grab_(std::move(grab)),
          opcode_(opcode),
          layout_(KeyLayout::read(raw_.get())),
          mask_(mask),
          callback_(std::move(callback)),
          link_(std::move(link)) {
        Display* display = raw_.get();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        const Atom xtest = XInternAtom(display, "XTEST Device", True);
        for (int i = 0; i < count && xtest != None; ++i) {
            int properties = 0;
            Atom* names = XIListProperties(display, devices[i].deviceid, &properties);
            if (std::find(names, names + properties, xtest) != names + properties) {
                xtest_devices_.push_back(devices[i].deviceid);
            }
            XFree(names);
        }
        XIFreeDeviceInfo(devices);

        // Keys already down when the tap starts count as held.
        std::array<char, 32> keymap{};
        XQueryKeymap(display, keymap.data());
        for (std::size_t keycode = 0; keycode < kKeyCodes; ++keycode) {
            down_[keycode] = (static_cast<unsigned char>(keymap[keycode / 8]) >> (keycode % 8)) & 1;
        }

        const auto modifier_of = [&](KeySym keysym, unsigned fallback) {
            const unsigned mask_bits = XkbKeysymToModifiers(display, keysym);
            return mask_bits != 0 ? mask_bits : fallback;
        };
        alt_mask_ = modifier_of(XK_Alt_L, Mod1Mask);
        super_mask_ = modifier_of(XK_Super_L, Mod4Mask);
        num_lock_mask_ = XkbKeysymToModifiers(display, XK_Num_Lock);
    }

    unsigned x_modifiers(std::uint64_t flags) const {
        unsigned modifiers = 0;
        if (flags & kShiftFlag) modifiers |= ShiftMask;
        if (flags & kControlFlag) modifiers |= ControlMask;
        if (flags & kAlternateFlag) modifiers |= alt_mask_;
        if (flags & kCommandFlag) modifiers |= super_mask_;
        return modifiers;
    }

    bool grab_events_queued() {
        std::lock_guard guard(grab_mutex_);
        return XEventsQueued(grab_.get(), QueuedAlready) > 0;
    }

    // Called with the grab mutex held.
    void release_grabs() {
        Display* display = grab_.get();
        for (const auto& grab : grabs_) XUngrabKey(display, grab.keycode, grab.modifiers, DefaultRootWindow(display));
        grabs_.clear();
        link_->grabbed.set({});
        XSync(display, False);
        x11::take_errors(display);
    }

    bool grabbed(unsigned keycode) {
        std::lock_guard guard(grab_mutex_);
        return std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& grab) { return grab.keycode == keycode; });
    }

    std::uint64_t flags() const {
        std::uint64_t word = 0;
        for (std::size_t keycode = 0; keycode < kKeyCodes; ++keycode) {
            if (down_[keycode]) word |= layout_.flag(static_cast<unsigned>(keycode));
        }
        return word;
    }

    void drain_raw() {
        Display* display = raw_.get();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != opcode_ || !XGetEventData(display, &cookie)) {
                continue;
            }
            if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
                const auto& raw = *static_cast<const XIRawEvent*>(cookie.data);
                on_raw_key(static_cast<unsigned>(raw.detail), cookie.evtype == XI_RawKeyPress, raw.sourceid);
            }
            XFreeEventData(display, &cookie);
        }
    }

    void on_raw_key(unsigned keycode, bool press, int source) {
        if (keycode >= kKeyCodes) return;
        // A press held back for a grab is reported again when it is let through.
        if (press && down_[keycode]) return;
        down_[keycode] = press;

        KeyEvent event;
        const bool modifier = layout_.flag(keycode) != 0;
        event.type = modifier ? EventType::FlagsChanged : (press ? EventType::KeyDown : EventType::KeyUp);
        event.keycode = layout_.code(keycode);
        event.flags = flags();
        if (std::find(xtest_devices_.begin(), xtest_devices_.end(), source) != xtest_devices_.end()) {
            event.user_data = link_->posted.take(keycode, press).value_or(0);
        }
        TapAction action = TapAction::Pass;
        if (enabled_ && (mask_ & event_mask_bit(event.type)) != 0) action = callback_(event);
        if (press && grabbed(keycode)) verdict_ = {keycode, action};
    }

    void drain_grab() {
        Display* display = grab_.get();
        for (;;) {
            XEvent event;
            {
                std::lock_guard guard(grab_mutex_);
                if (XPending(display) == 0) return;
                XNextEvent(display, &event);
            }
            if (event.type == KeyPress) release_press(event.xkey);
        }
    }

    // A grabbed press holds the keyboard until it is decided: dropped, or replayed to the
    // application as if nobody had grabbed it.
    void release_press(const XKeyEvent& press) {
        // The server sends a raw press before the press it grabs: once this round trip is back,
        // its raw press has been read and judged.
        XSync(raw_.get(), False);
        drain_raw();
        const bool drop = verdict_ && verdict_->first == press.keycode && verdict_->second == TapAction::Drop;
        verdict_.reset();
        std::lock_guard guard(grab_mutex_);
        XAllowEvents(grab_.get(), drop ? AsyncKeyboard : ReplayKeyboard, press.time);
        XFlush(grab_.get());
    }

    x11::DisplayPtr raw_;
    x11::DisplayPtr grab_;
    const int opcode_;
    const KeyLayout layout_;
    const std::uint64_t mask_;
    const TapCallback callback_;
    const std::shared_ptr<TapLink> link_;
    std::atomic<bool> enabled_{false};
    std::shared_ptr<X11RunLoop> loop_;
    std::vector<int> xtest_devices_;
    std::bitset<kKeyCodes> down_;
    // The grab connection and the grabs are also used by whoever changes the droppable keys.
    std::mutex grab_mutex_;
    std::vector<Grab> grabs_;
    // The callback's answer for the last press of a grabbed key, until its grab is released.
    std::optional<std::pair<unsigned, TapAction>> verdict_;
    unsigned alt_mask_ = Mod1Mask;
    unsigned super_mask_ = Mod4Mask;
    unsigned num_lock_mask_ = 0;
};

void X11RunLoop::run() {
    TapCore* core = nullptr;
    {
        std::lock_guard guard(mutex_);
        core = core_;
    }
    // The tap lives until its loop has returned (it is destroyed on the loop's thread).
    if (core) core->serve(*this);
}

class X11Tap final : public EventTap {
public:
    explicit X11Tap(std::unique_ptr<TapCore> core) : core_(std::move(core)) {}

    ~X11Tap() override {
        if (loop_) loop_->attach(nullptr);
    }

    X11Tap(const X11Tap&) = delete;
    X11Tap& operator=(const X11Tap&) = delete;

    std::shared_ptr<RunLoop> attach_to_current_thread() override {
        if (!loop_) {
            const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd < 0) return nullptr;
            loop_ = std::make_shared<X11RunLoop>(fd);
            loop_->attach(core_.get());
            core_->set_loop(loop_);
        }
        return loop_;
    }

    void enable(bool enabled) override { core_->enable(enabled); }

    std::optional<std::string> set_droppable_keys(const std::vector<KeyCombination>& keys) override {
        return core_->set_droppable_keys(keys);
    }

private:
    std::unique_ptr<TapCore> core_;
    std::shared_ptr<X11RunLoop> loop_;
};

class X11Keyboard final : public Keyboard {
public:
    explicit X11Keyboard(std::shared_ptr<KeyboardShared> shared) : shared_(std::move(shared)) {}

    std::unique_ptr<EventTap> create_tap(std::uint64_t event_mask, TapCallback callback) override {
        auto core = TapCore::open(*shared_, event_mask, std::move(callback));
        if (!core) return nullptr;
        return std::make_unique<X11Tap>(std::move(core));
    }

    std::unique_ptr<EventSource> create_source() override {
        if (!shared_->has_xtest()) return nullptr;
        return std::make_unique<X11Source>(shared_);
    }

    std::optional<WindowClass> focused_window() override {
        std::lock_guard guard(shared_->mutex());
        return shared_->focused_window();
    }

private:
    std::shared_ptr<KeyboardShared> shared_;
};

}  // namespace

core::Result<std::shared_ptr<Keyboard>, std::string> x11_keyboard(const std::string& display_name) {
    auto display = x11::open_display(display_name);
    if (!display) return core::fail(std::move(display.error()));
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    const bool has_xtest = XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor);
    if (!has_xtest) core::log(core::Level::Warn, kTarget, "the X server has no XTest: no keystrokes can be posted");
    auto shared = std::make_shared<KeyboardShared>(display_name, std::move(*display), has_xtest);
    return std::shared_ptr<Keyboard>(std::make_shared<X11Keyboard>(std::move(shared)));
}

}  // namespace nv::os
