#pragma once

// Multi-producer, multi-consumer channels, bounded or unbounded. A channel closes for its
// receivers when the last Sender is gone (after they have taken what is queued) and for its
// senders when the last Receiver is gone. Sending never blocks on an unbounded channel;
// try_send never blocks at all.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <utility>

#include "nv/core/clock.hpp"
#include "nv/core/result.hpp"

namespace nv::core {

enum class SendError { Full, Disconnected };
enum class RecvError {
    Empty,         // try_recv: nothing queued right now
    Timeout,       // the wait ended before a value came
    Disconnected,  // nothing queued and every sender is gone
};

template <class T>
using RecvResult = Result<T, RecvError>;

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::size_t capacity;  // 0 = unbounded
    std::size_t senders = 1;
    std::size_t receivers = 1;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the value unless the channel is full or has no receiver; the value is lost then.
    Result<void, SendError> try_send(T value) const {
        std::lock_guard guard(state_->mutex);
        if (state_->receivers == 0) return fail(SendError::Disconnected);
        if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) {
            return fail(SendError::Full);
        }
        state_->queue.push_back(std::move(value));
        state_->readable.notify_one();
        return {};
    }

    // Queues the value, waiting for room on a full bounded channel. Fails only when no receiver
    // is left.
    bool send(T value) const {
        std::unique_lock lock(state_->mutex);
        state_->writable.wait(lock, [&] {
            return state_->receivers == 0 || state_->capacity == 0 ||
                   state_->queue.size() < state_->capacity;
        });
        if (state_->receivers == 0) return false;
        state_->queue.push_back(std::move(value));
        state_->readable.notify_one();
        return true;
    }

    bool is_disconnected() const {
        std::lock_guard guard(state_->mutex);
        return state_->receivers == 0;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void attach() {
        std::lock_guard guard(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::lock_guard guard(state_->mutex);
        if (--state_->senders == 0) state_->readable.notify_all();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(const Receiver& other) : state_(other.state_) { attach(); }
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Receiver() { detach(); }

    // Waits for a value; Disconnected once the channel is empty and every sender is gone.
    RecvResult<T> recv() const {
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take(RecvError::Disconnected);
    }

    // A queued value, or Empty / Disconnected at once.
    RecvResult<T> try_recv() const {
        std::lock_guard guard(state_->mutex);
        return take(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }

    // Waits until a value comes, the channel closes, or `deadline` passes on `clock`.
    RecvResult<T> recv_deadline(Clock::time_point deadline, Clock& clock = Clock::system()) const {
        std::unique_lock lock(state_->mutex);
        while (state_->queue.empty() && state_->senders > 0) {
            if (clock.now() >= deadline) return fail(RecvError::Timeout);
            clock.wait_until(lock, state_->readable, deadline);
        }
        return take(RecvError::Disconnected);
    }

    RecvResult<T> recv_timeout(Clock::duration timeout, Clock& clock = Clock::system()) const {
        return recv_deadline(clock.now() + timeout, clock);
    }

    std::size_t size() const {
        std::lock_guard guard(state_->mutex);
        return state_->queue.size();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Pops the front value; the caller holds the mutex.
    RecvResult<T> take(RecvError when_empty) const {
        if (state_->queue.empty()) return fail(when_empty);
        T value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        state_->writable.notify_one();
        return value;
    }

    void attach() {
        std::lock_guard guard(state_->mutex);
        ++state_->receivers;
    }
    void detach() {
        if (!state_) return;
        std::deque<T> dropped;  // destroyed outside the lock: values may own channels themselves
        std::lock_guard guard(state_->mutex);
        if (--state_->receivers == 0) {
            dropped.swap(state_->queue);
            state_->writable.notify_all();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
    return make_channel<T>(0);
}

// A channel holding at most `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    return make_channel<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace nv::core
