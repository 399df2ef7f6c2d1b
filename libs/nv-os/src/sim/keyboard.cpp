/*
 * Simulates a keyboard whose events pass through taps before they count as delivered. An event
 * from inject or from a source's post goes to KeyboardState::deliver, which queues it on the run
 * loop of each enabled, attached tap that watches its type and waits for the answer. The thread
 * inside that loop's run calls the callback and answers, so injecting blocks until it does. The
 * keyboard, its taps and its sources share one KeyboardState, and its mutex is never held while a
 * callback runs.
 */
#include "nv/os/sim/keyboard.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace nv::os::sim {

namespace {

// One event on its way through one tap, answered on the tap's thread.
class Delivery {
public:
    explicit Delivery(const KeyEvent& event) : event_(event) {}

    const KeyEvent& event() const { return event_; }

    void finish(TapAction action) {
        std::lock_guard guard(mutex_);
        action_ = action;
        done_ = true;
        answered_.notify_all();
    }

    TapAction wait() {
        std::unique_lock lock(mutex_);
        // There is no time limit, so whoever accepts a delivery has to finish it. The flag covers
        // an answer given before the wait begins.
        answered_.wait(lock, [&] { return done_; });
        return action_;
    }

private:
    KeyEvent event_;
    std::mutex mutex_;
    std::condition_variable answered_;
    bool done_ = false;
    TapAction action_ = TapAction::Pass;
};

// Calls tap callbacks on whichever thread is inside run. Stopping is final: the flag is never
// reset, so a run that starts after stop returns without calling a tap.
class SimRunLoop final : public RunLoop {
public:
    using Task = std::pair<TapCallback*, std::shared_ptr<Delivery>>;

    void run() override {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
            // Stop wins over queued work, which is then answered with Pass below instead of
            // reaching the callback.
            if (stopped_) break;
            Task task = std::move(queue_.front());
            queue_.pop_front();
            // Released so that the callback can call stop and other threads can enqueue meanwhile.
            lock.unlock();
            // The waiting injector must never hang, whatever the callback does.
            try {
                task.second->finish((*task.first)(task.second->event()));
            } catch (...) {
                task.second->finish(TapAction::Pass);
                throw;
            }
            lock.lock();
        }
        // Nobody listens any more: what was still queued goes on.
        for (auto& task : queue_) task.second->finish(TapAction::Pass);
        // The lock has been held since the stop was seen, so no task can join the queue during
        // this drain.
        queue_.clear();
    }

    void stop() override {
        std::lock_guard guard(mutex_);
        stopped_ = true;
        wake_.notify_all();
    }

    // False when the loop has stopped and will not call the tap any more.
    bool enqueue(Task task) {
        std::lock_guard guard(mutex_);
        // Tested under the lock that run drains with: a task is either queued in time to be
        // answered or refused here, never added after the drain.
        if (stopped_) return false;
        queue_.push_back(std::move(task));
        wake_.notify_all();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopped_ = false;
};

// Shared by the tap's handle, the keyboard's list and a delivery in progress. A queued task points
// straight at the callback, so the record must outlive the task; deliver's own reference sees to
// that.
struct TapRecord {
    TapRecord(std::uint64_t event_mask, TapCallback tap_callback)
        : mask(event_mask), callback(std::move(tap_callback)) {}

    std::uint64_t mask;
    TapCallback callback;
    // A new tap receives nothing until it is both enabled and attached to a loop.
    bool enabled = false;
    std::shared_ptr<SimRunLoop> loop;
    std::vector<KeyCombination> droppable;
};

bool watches(std::uint64_t mask, EventType type) {
    // Notices that a tap was disabled get through whatever the mask says.
    if (type == EventType::TapDisabledByTimeout || type == EventType::TapDisabledByUserInput) {
        return true;
    }
    const auto bit = static_cast<std::uint32_t>(type);
    // The mask has 64 bits, so a type numbered 64 or higher cannot be in it; the range is tested
    // before the bit is formed.
    return bit < 64 && (mask & event_mask_bit(type)) != 0;
}

}  // namespace

struct KeyboardState {
    mutable std::mutex mutex;
    bool refuse_taps = false;
    bool refuse_run_loops = false;
    // Counts down by one with each refused source.
    std::size_t sources_to_refuse = 0;
    // No value means no limit; otherwise the count is shared by all sources of this keyboard.
    std::optional<std::size_t> events_left;
    std::optional<std::string> keys_held_elsewhere;
    std::optional<WindowClass> focused;
    std::vector<std::shared_ptr<TapRecord>> taps;  // oldest first
    // Holds what sources posted, dropped or not, while delivered holds what passed the taps,
    // injected events included.
    std::vector<KeyEvent> posted;
    std::vector<KeyEvent> delivered;

    // Returns false if a tap dropped the event. Must not be called from a tap callback for an
    // event that the same tap would receive: it would wait for an answer from the very thread it
    // is blocking.
    bool deliver(const KeyEvent& event) {
        std::vector<std::pair<std::shared_ptr<TapRecord>, std::shared_ptr<SimRunLoop>>> targets;
        {
            std::lock_guard guard(mutex);
            // Newest tap first. The targets are copied so that the mutex is free while callbacks
            // run; a tap enabled later in the delivery is not asked.
            for (auto it = taps.rbegin(); it != taps.rend(); ++it) {
                const auto& tap = *it;
                if (tap->enabled && tap->loop && watches(tap->mask, event.type)) {
                    targets.emplace_back(tap, tap->loop);
                }
            }
        }
        for (auto& [tap, loop] : targets) {
            auto delivery = std::make_shared<Delivery>(event);
            // A stopped loop refuses the task, and the event goes on as if that tap had passed it.
            if (!loop->enqueue({&tap->callback, delivery})) continue;
            // A drop ends the journey: older taps are not asked and the event is not added to
            // delivered.
            if (delivery->wait() == TapAction::Drop) return false;
        }
        std::lock_guard guard(mutex);
        delivered.push_back(event);
        return true;
    }
};

namespace {

class SimTap final : public EventTap {
public:
    SimTap(std::shared_ptr<KeyboardState> state, std::shared_ptr<TapRecord> record)
        : state_(std::move(state)), record_(std::move(record)) {}

    ~SimTap() override {
        std::lock_guard guard(state_->mutex);
        // Later events skip this tap, but a delivery that has already picked it holds the record
        // and may still call the callback.
        std::erase(state_->taps, record_);
    }

    std::shared_ptr<RunLoop> attach_to_current_thread() override {
        std::lock_guard guard(state_->mutex);
        if (state_->refuse_run_loops) return nullptr;
        // The loop is made once, and later calls return the same one, stopped or not. It is not
        // tied to the calling thread; the thread that calls run is the one that serves it.
        if (!record_->loop) record_->loop = std::make_shared<SimRunLoop>();
        return record_->loop;
    }

    void enable(bool enabled) override {
        std::lock_guard guard(state_->mutex);
        record_->enabled = enabled;
    }

    std::optional<std::string> set_droppable_keys(const std::vector<KeyCombination>& keys) override {
        std::lock_guard guard(state_->mutex);
        if (state_->keys_held_elsewhere) {
            // A refusal also discards the list set before, so the tap ends up with no droppable
            // keys. No value returned means success; the list is shown by taps but not consulted
            // by deliver.
            record_->droppable.clear();
            return state_->keys_held_elsewhere;
        }
        record_->droppable = keys;
        return std::nullopt;
    }

private:
    std::shared_ptr<KeyboardState> state_;
    std::shared_ptr<TapRecord> record_;
};

class SimSource final : public EventSource {
public:
    explicit SimSource(std::shared_ptr<KeyboardState> state) : state_(std::move(state)) {}

    std::optional<KeyEvent> create_key_event(std::int64_t keycode, bool key_down) override {
        std::lock_guard guard(state_->mutex);
        if (state_->events_left) {
            // With a limit of 2, two events are made and the third request gets none.
            if (*state_->events_left == 0) return std::nullopt;
            --*state_->events_left;
        }
        KeyEvent event;
        event.type = key_down ? EventType::KeyDown : EventType::KeyUp;
        event.keycode = keycode;
        return event;
    }

    void post(const KeyEvent& event) override {
        {
            // The block ends before deliver, which locks the same mutex; holding it across the
            // call would deadlock.
            std::lock_guard guard(state_->mutex);
            state_->posted.push_back(event);
        }
        state_->deliver(event);
    }

private:
    std::shared_ptr<KeyboardState> state_;
};

}  // namespace

// Shared ownership lets taps and sources outlive the keyboard object.
SimKeyboard::SimKeyboard() : state_(std::make_shared<KeyboardState>()) {}

std::unique_ptr<EventTap> SimKeyboard::create_tap(std::uint64_t event_mask, TapCallback callback) {
    std::lock_guard guard(state_->mutex);
    if (state_->refuse_taps) return nullptr;
    auto record = std::make_shared<TapRecord>(event_mask, std::move(callback));
    state_->taps.push_back(record);
    // The handle removes the tap from the list when destroyed, so the caller must keep it for as
    // long as the tap should work.
    return std::make_unique<SimTap>(state_, std::move(record));
}

std::unique_ptr<EventSource> SimKeyboard::create_source() {
    std::lock_guard guard(state_->mutex);
    // After refuse_sources(1), the first call returns null and the next one succeeds.
    if (state_->sources_to_refuse > 0) {
        --state_->sources_to_refuse;
        return nullptr;
    }
    return std::make_unique<SimSource>(state_);
}

void SimKeyboard::refuse_taps(bool refuse) {
    std::lock_guard guard(state_->mutex);
    state_->refuse_taps = refuse;
}

void SimKeyboard::refuse_run_loops(bool refuse) {
    std::lock_guard guard(state_->mutex);
    state_->refuse_run_loops = refuse;
}

std::optional<WindowClass> SimKeyboard::focused_window() {
    std::lock_guard guard(state_->mutex);
    return state_->focused;
}

void SimKeyboard::focus_window(std::optional<WindowClass> window) {
    std::lock_guard guard(state_->mutex);
    state_->focused = std::move(window);
}

void SimKeyboard::refuse_sources(std::size_t count) {
    std::lock_guard guard(state_->mutex);
    state_->sources_to_refuse = count;
}

void SimKeyboard::limit_key_events(std::optional<std::size_t> count) {
    std::lock_guard guard(state_->mutex);
    state_->events_left = count;
}

void SimKeyboard::hold_keys_elsewhere(std::optional<std::string> reason) {
    std::lock_guard guard(state_->mutex);
    state_->keys_held_elsewhere = std::move(reason);
}

// Takes the same way as a posted event but leaves no entry in posted; false means that a tap
// dropped it.
bool SimKeyboard::inject(const KeyEvent& event) { return state_->deliver(event); }

std::vector<KeyEvent> SimKeyboard::posted() const {
    std::lock_guard guard(state_->mutex);
    return state_->posted;
}

std::vector<KeyEvent> SimKeyboard::delivered() const {
    std::lock_guard guard(state_->mutex);
    return state_->delivered;
}

std::vector<SimKeyboard::TapInfo> SimKeyboard::taps() const {
    std::lock_guard guard(state_->mutex);
    std::vector<TapInfo> infos;
    // Listed newest first, the order in which deliver asks them.
    for (auto it = state_->taps.rbegin(); it != state_->taps.rend(); ++it) {
        const auto& tap = *it;
        infos.push_back({tap->mask, tap->enabled, tap->loop != nullptr, tap->droppable});
    }
    return infos;
}

}  // namespace nv::os::sim
