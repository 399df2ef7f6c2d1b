/*
 * Watches the keyboard through a tap on its own thread and sends hotkey events over a channel.
 * start spawns the thread, which sets up the tap, reports success or the reason for giving up, and
 * then runs its loop. Key events pass through TapState::handle into the chord tracker, whose
 * answer decides what is sent and whether the key is dropped. The owner changes the chord and the
 * dictating flag in a record shared under a mutex, and handle picks them up at the next event that
 * is not our own.
 */
#include "nv/hotkey/macos_impl.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::hotkey {

using core::HotkeyEvent;
using core::Key;

namespace {

constexpr std::string_view kTarget = "nv_hotkey::macos_impl";

// Key codes by position on the ANSI layout, indexed by code; codes above 122 are unknown.
constexpr std::size_t kHighestCode = 122;

// Codes in neither list stay empty. Modifier keys are not in the table, as handle reads them from
// the flags instead. Because kCodeTable is built at compile time, a code above 122 in the lists
// would not compile.
constexpr std::array<std::optional<Key>, kHighestCode + 1> make_code_table() {
    std::array<std::optional<Key>, kHighestCode + 1> table{};
    constexpr std::array<std::pair<int, char32_t>, 36> characters{{
        {0, U'A'},  {11, U'B'}, {8, U'C'},  {2, U'D'},  {14, U'E'}, {3, U'F'},  {5, U'G'},
        {4, U'H'},  {34, U'I'}, {38, U'J'}, {40, U'K'}, {37, U'L'}, {46, U'M'}, {45, U'N'},
        {31, U'O'}, {35, U'P'}, {12, U'Q'}, {15, U'R'}, {1, U'S'},  {17, U'T'}, {32, U'U'},
        {9, U'V'},  {13, U'W'}, {7, U'X'},  {16, U'Y'}, {6, U'Z'},  {29, U'0'}, {18, U'1'},
        {19, U'2'}, {20, U'3'}, {21, U'4'}, {23, U'5'}, {22, U'6'}, {26, U'7'}, {28, U'8'},
        {25, U'9'},
    }};
    for (const auto& [code, character] : characters) table[code] = Key::ch(character);
    table[49] = Key::space;
    table[53] = Key::esc;
    constexpr std::array<std::pair<int, std::uint8_t>, 12> function_keys{{
        {122, 1}, {120, 2}, {99, 3},   {118, 4},  {96, 5},   {97, 6},
        {98, 7},  {100, 8}, {101, 9}, {109, 10}, {103, 11}, {111, 12},
    }};
    for (const auto& [code, number] : function_keys) table[code] = Key::f(number);
    return table;
}

constexpr auto kCodeTable = make_code_table();

// Flags-changed events are read bit by bit in this order.
constexpr std::array<std::pair<std::uint64_t, Key>, 4> kModifierBits{{
    {kFlagShift, Key::shift},
    {kFlagControl, Key::ctrl},
    {kFlagAlternate, Key::alt},
    {kFlagCommand, Key::win},
}};

std::string reservation_refused(const core::Chord& chord, std::string_view why) {
    return "cannot reserve " + chord.label() + ": " + std::string(why);
}

// What the tap thread tells `start`: its run loop and tap once the tap runs, or why it gave up.
struct Running {
    std::shared_ptr<os::RunLoop> run_loop;
    std::shared_ptr<os::EventTap> tap;
};
using StartReport = std::variant<Running, std::string>;

// Body of the hotkey thread: sets up the tap, reports once and blocks in run until the loop is
// stopped. The tap callback holds only a raw pointer to the state, so the state is created first
// and released last, after this thread has let go of the tap.
void run_tap_thread(const core::Chord& chord, std::shared_ptr<SharedChord> shared_chord,
                    core::Sender<HotkeyEvent> events, std::shared_ptr<os::Keyboard> keyboard,
                    const core::Sender<StartReport>& report) {
    auto state = std::make_unique<TapState>(chord, std::move(shared_chord), std::move(events));
    std::shared_ptr<os::EventTap> tap =
        keyboard->create_tap(kTapEventMask, [raw = state.get()](const os::KeyEvent& event) {
            return raw->handle(event);
        });
    if (!tap) {
        // On X11 every client may watch the keyboard: a refusal comes from the X server itself.
        report.send(std::string("the X server does not let Nolvane watch the keyboard (XInput 2.2 raw key events)"));
        return;
    }
    auto run_loop = tap->attach_to_current_thread();
    if (!run_loop) {
        report.send(std::string("cannot attach the keyboard tap to a run loop"));
        return;
    }
    // At start a refusal is final: the thread reports it and ends. set_chord, in contrast, keeps a
    // refused chord and only records the problem.
    if (auto refused = tap->set_droppable_keys(droppable_keys(chord))) {
        report.send(reservation_refused(chord, *refused));
        return;
    }
    // Enabled before the report, so that the tap is already on when start returns.
    tap->enable(true);
    report.send(Running{run_loop, tap});
    run_loop->run();
    core::log(core::Level::Debug, kTarget, "hotkey thread stopped");
    run_loop.reset();
    tap.reset();
    state.reset();  // closes the sending side of the event channel
}

}  // namespace

std::optional<Key> key_for_code(std::int64_t keycode) noexcept {
    if (keycode < 0 || keycode > static_cast<std::int64_t>(kHighestCode)) return std::nullopt;
    return kCodeTable[static_cast<std::size_t>(keycode)];
}

std::vector<os::KeyCombination> droppable_keys(const core::Chord& chord) {
    // For Ctrl+Shift+Space the flags are 0x40000 | 0x20000 = 0x60000 and the only entry is code 49
    // with these flags. A chord of modifiers alone gives an empty list, since the table has no
    // code for them.
    std::uint64_t flags = 0;
    for (const auto& [bit, key] : kModifierBits) {
        if (chord.contains(key)) flags |= bit;
    }
    std::vector<os::KeyCombination> keys;
    for (std::size_t code = 0; code <= kHighestCode; ++code) {
        if (kCodeTable[code] && chord.contains(*kCodeTable[code])) {
            keys.push_back({static_cast<std::int64_t>(code), flags});
        }
    }
    return keys;
}

TapState::TapState(core::Chord chord, std::shared_ptr<SharedChord> shared_chord,
                   core::Sender<HotkeyEvent> events)
    : events_(std::move(events)), tracker_(std::move(chord)), shared_chord_(std::move(shared_chord)) {}

os::TapAction TapState::handle(const os::KeyEvent& event) {
    // Our own keystrokes neither reach the tracker nor are swallowed.
    if (event.user_data == kSyntheticEventMarker) return os::TapAction::Pass;

    // Locks nest in one order, mutex_ and then the shared chord's. The inner one is held only
    // while the settings are taken over, so set_chord and set_dictating do not wait for on_key or
    // the sending.
    std::lock_guard guard(mutex_);
    {
        std::lock_guard chord_guard(shared_chord_->mutex);
        // Compared first because change_chord makes the chord inactive and blocks it while keys
        // are held; calling it at each event would break a chord in progress.
        if (shared_chord_->chord != tracker_.chord()) tracker_.change_chord(shared_chord_->chord);
        tracker_.set_dictating(shared_chord_->dictating);
    }

    // At most one event per modifier bit; a fixed array keeps the callback free of allocation.
    std::array<HotkeyEvent, kModifierBits.size()> collected{};
    std::size_t count = 0;
    bool swallow = false;
    switch (event.type) {
        case os::EventType::KeyDown:
        case os::EventType::KeyUp: {
            const auto key = key_for_code(event.keycode);
            if (!key) return os::TapAction::Pass;
            const KeyOutcome outcome = tracker_.on_key(*key, event.type == os::EventType::KeyDown);
            swallow = outcome.swallow;
            if (outcome.event) collected[count++] = *outcome.event;
            break;
        }
        case os::EventType::FlagsChanged: {
            // One event may change several modifiers: from 0x20000 to 0x40000 the tracker sees
            // shift go up, then ctrl go down. last_flags_ starts at 0, so modifiers already held
            // at the first such event count as pressed then. The swallow flag is not taken over
            // here: modifier events pass on.
            for (const auto& [bit, key] : kModifierBits) {
                const bool now_set = (event.flags & bit) != 0;
                if (now_set == ((last_flags_ & bit) != 0)) continue;
                const KeyOutcome outcome = tracker_.on_key(key, now_set);
                if (outcome.event) collected[count++] = *outcome.event;
            }
            last_flags_ = event.flags;
            break;
        }
        default:
            return os::TapAction::Pass;
    }

    for (std::size_t i = 0; i < count; ++i) {
        core::log(core::Level::Debug, kTarget, "hotkey event",
                  {{"event", core::hotkey_event_name(collected[i])}});
        // A failed send is logged and does not change what happens to the key.
        if (!events_.try_send(collected[i])) {
            core::log(core::Level::Warn, kTarget, "hotkey receiver dropped");
        }
    }
    return swallow ? os::TapAction::Drop : os::TapAction::Pass;
}

core::CoreResult<MacHotkey> MacHotkey::start(core::Chord chord, std::shared_ptr<os::Keyboard> keyboard) {
    // A copy, taken before chord moves to the thread. Both sides start equal, so handle calls
    // change_chord only after set_chord has brought another chord.
    auto shared_chord = std::make_shared<SharedChord>(chord);
    auto [event_tx, event_rx] = core::unbounded<HotkeyEvent>();
    // One slot is enough for the single report, so the thread does not wait to send it.
    auto [report_tx, report_rx] = core::bounded<StartReport>(1);

    auto thread = core::spawn_thread(
        "nv-hotkey", [chord = std::move(chord), shared_chord, event_tx = std::move(event_tx),
                      keyboard = std::move(keyboard), report_tx = std::move(report_tx)]() mutable {
            // The report sender lives on this thread only: if the body ends without a report,
            // `start` sees the channel close.
            const core::Sender<StartReport> report = std::move(report_tx);
            run_tap_thread(chord, std::move(shared_chord), std::move(event_tx),
                           std::move(keyboard), report);
        });
    if (!thread) {
        return core::fail(core::CoreError::hotkey("cannot start hotkey thread: " + thread.error()));
    }

    auto report = report_rx.recv();
    if (report && std::holds_alternative<Running>(*report)) {
        auto running = std::get<Running>(std::move(*report));
        return MacHotkey(std::move(event_rx), std::move(shared_chord), std::move(running.run_loop),
                         std::move(running.tap), std::move(*thread));
    }
    // The thread has given up and is only ending; joining it costs nothing.
    thread->join();
    if (!report) return core::fail(core::CoreError::hotkey("hotkey thread exited early"));
    return core::fail(core::CoreError::hotkey(std::get<std::string>(std::move(*report))));
}

MacHotkey::MacHotkey(core::Receiver<HotkeyEvent> events, std::shared_ptr<SharedChord> chord,
                     std::shared_ptr<os::RunLoop> run_loop, std::shared_ptr<os::EventTap> tap, std::thread thread)
    : events_(std::move(events)),
      chord_(std::move(chord)),
      run_loop_(std::move(run_loop)),
      tap_(std::move(tap)),
      thread_(std::move(thread)) {}

MacHotkey& MacHotkey::operator=(MacHotkey&& other) noexcept {
    if (this != &other) {
        // The old thread must be joined first: assigning to a joinable std::thread terminates the
        // program. Without the check above, self-assignment would stop the running tap.
        shutdown();
        events_ = std::move(other.events_);
        chord_ = std::move(other.chord_);
        run_loop_ = std::move(other.run_loop_);
        tap_ = std::move(other.tap_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

MacHotkey::~MacHotkey() { shutdown(); }

core::CoreResult<void> MacHotkey::set_chord(const core::Chord& chord) {
    // Without this lock two changes could interleave and leave the keys of one chord reserved
    // while the other is in force. chord_->mutex is let go during the reservation, since the tap
    // thread needs it to handle events.
    std::lock_guard change(chord_->change_mutex);
    {
        std::lock_guard guard(chord_->mutex);
        chord_->chord = chord;
    }
    // A chord that another program holds still works; only its keys may reach the application.
    std::optional<core::CoreError> problem;
    if (auto refused = tap_->set_droppable_keys(droppable_keys(chord))) {
        core::log(core::Level::Warn, kTarget, "cannot reserve the hotkey's keys",
                  {{"chord", chord.to_string()}, {"error", *refused}});
        problem = core::CoreError::hotkey(reservation_refused(chord, *refused));
    }
    std::lock_guard guard(chord_->mutex);
    // Also written on success, when the empty value clears the refusal of an earlier chord.
    chord_->keys_refused = std::move(problem);
    return {};
}

std::optional<core::CoreError> MacHotkey::keys_problem() const {
    std::lock_guard guard(chord_->mutex);
    return chord_->keys_refused;
}

void MacHotkey::set_dictating(bool dictating) {
    std::lock_guard guard(chord_->mutex);
    chord_->dictating = dictating;
}

void MacHotkey::shutdown() noexcept {
    // The loop must stop before the join, because the thread sits in run until then. A moved-from
    // object has neither a loop nor a joinable thread, so nothing happens for it.
    if (run_loop_) run_loop_->stop();
    if (!thread_.joinable()) return;
    try {
        thread_.join();
    } catch (const std::system_error& e) {
        // A hotkey dropped on its own thread cannot be joined: a programming error.
        core::log(core::Level::Error, kTarget, "cannot join the hotkey thread", {{"error", e.what()}});
        std::abort();
    }
    run_loop_.reset();
    tap_.reset();
}

}  // namespace nv::hotkey
