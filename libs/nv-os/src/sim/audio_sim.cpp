/*
 * Simulates audio devices whose sound is pushed in by the caller. A push puts an item on the
 * device's queue; the thread of a playing stream takes it, encodes samples in the stream's format
 * and calls the data or error callback. Device and streams share one State with one mutex and one
 * condition variable, through which the wait functions also follow progress. SimAudioSystem keeps
 * the devices and looks up the defaults by UID, passing over those that have vanished.
 */
#include "nv/os/audio_sim.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "nv/core/thread.hpp"

namespace nv::os {

namespace {

// Bounds every wait a test makes on the simulated device.
constexpr auto kWaitLimit = std::chrono::seconds(5);

// Writes the lowest byte first: 0x1234 at width 2 becomes 34 12. Bits above the width are dropped,
// which shortens negative integers correctly: -1 at width 3 becomes FF FF FF.
void put_le(std::vector<std::byte>& out, std::uint64_t bits, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::byte>((bits >> (8 * i)) & 0xFF));
}

// Encodes samples in [-1, 1] as the format's little-endian integers or floats.
std::vector<std::byte> encode(std::span<const float> samples, SampleFormat format) {
    std::vector<std::byte> out;
    const std::size_t width = sample_size(format);
    out.reserve(samples.size() * width);
    for (const float x : samples) {
        switch (format) {
            case SampleFormat::F32: {
                std::uint32_t bits;
                // Copying the bytes is the defined way to get at a float's bit pattern; a pointer
                // cast would break the aliasing rules.
                std::memcpy(&bits, &x, 4);
                put_le(out, bits, 4);
                break;
            }
            case SampleFormat::F64: {
                const double d = x;
                std::uint64_t bits;
                std::memcpy(&bits, &d, 8);
                put_le(out, bits, 8);
                break;
            }
            // Handles the integer formats, signed and unsigned alike: the sample is scaled as a
            // signed value first and shifted afterwards if the format is unsigned.
            default: {
                const bool is_signed = format == SampleFormat::I8 || format == SampleFormat::I16 ||
                                       format == SampleFormat::I24 || format == SampleFormat::I32 ||
                                       format == SampleFormat::I64;
                const int bits = static_cast<int>(width * 8);
                const long double scale = std::ldexp(1.0L, bits - 1);
                const long double lo = -scale;
                const long double hi = scale - 1;
                // The positive end has one step less than the negative. At 16 bits the scale is
                // 32768, so 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 would give 32768
                // and is clamped to 32767.
                const long double v = std::clamp(std::round(static_cast<long double>(x) * scale), lo, hi);
                auto value = static_cast<std::int64_t>(v);
                std::uint64_t raw = static_cast<std::uint64_t>(value);
                // Moves zero to the middle of the unsigned range: at 8 bits, silence becomes 128
                // and -1.0 goes from -128 to 0. The unsigned addition wraps, so negative values
                // come out right.
                if (!is_signed) raw += std::uint64_t{1} << (bits - 1);
                put_le(out, raw, width);
                break;
            }
        }
    }
    return out;
}

// One queued delivery; the kind tells which of the three other fields is filled.
struct Item {
    enum class Kind { Samples, Raw, Error } kind;
    std::vector<float> samples;
    std::vector<std::byte> raw;
    std::string error;
};

}  // namespace

// Held jointly by the device and its streams, so a stream can outlive its device. The single
// condition variable serves waiters with different conditions, hence notify_all throughout and a
// predicate in each wait.
struct SimDevice::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    std::size_t busy = 0;  // callbacks running now
    // Streams whose thread was started by play and which have not been destroyed yet.
    std::size_t playing = 0;
    bool vanished = false;
    // While hold is set, play blocks at its start; held tells wait_play_held that a call has
    // arrived there.
    bool hold = false;
    bool held = false;
};

namespace {

// A stream with a thread of its own, started by play and ended by the destructor. Streams of one
// device draw on the same queue, so an item goes to whichever thread takes it first and not to the
// others.
class SimStream final : public AudioStream {
public:
    SimStream(std::shared_ptr<SimDevice::State> state, StreamConfig config, DataCallback on_data,
              ErrorCallback on_error, std::optional<std::string> play_error)
        : state_(std::move(state)),
          config_(config),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)),
          play_error_(std::move(play_error)) {}

    // Must not run on the stream's own thread, that is, from one of its callbacks, since a thread
    // cannot join itself.
    ~SimStream() override {
        {
            std::lock_guard guard(state_->mutex);
            // Set under the mutex, so that the thread cannot miss it between testing its condition
            // and going to sleep.
            stopping_ = true;
            state_->changed.notify_all();
        }
        if (thread_.joinable()) {
            // Joined without the lock, as run needs the mutex to wake and return. Without a
            // started thread there is nothing to join and the playing count was never raised.
            thread_.join();
            std::lock_guard guard(state_->mutex);
            --state_->playing;
            state_->changed.notify_all();
        }
    }

    AudioResult<void> play() override {
        {
            std::unique_lock lock(state_->mutex);
            if (state_->hold) {
                state_->held = true;
                state_->changed.notify_all();
                // Waits without a time limit until release_play; the wait gives up the mutex, so
                // the device stays usable meanwhile.
                state_->changed.wait(lock, [&] { return !state_->hold; });
                state_->held = false;
            }
        }
        // Checked after the hold, so a configured failure can be delayed as well.
        if (play_error_) return core::fail(*play_error_);
        // A second play on a running stream succeeds without starting another thread.
        if (thread_.joinable()) return {};
        auto spawned = core::spawn_thread("nv-sim-audio", [this] { run(); });
        if (!spawned) return core::fail(spawned.error());
        thread_ = std::move(*spawned);
        std::lock_guard guard(state_->mutex);
        ++state_->playing;
        state_->changed.notify_all();
        return {};
    }

private:
    void run() {
        std::unique_lock lock(state_->mutex);
        for (;;) {
            state_->changed.wait(lock, [&] { return stopping_ || !state_->queue.empty(); });
            // Stopping comes before pending work: items still queued stay there for another
            // stream.
            if (stopping_) return;
            Item item = std::move(state_->queue.front());
            state_->queue.pop_front();
            // Raised under the same lock that removed the item, so wait_delivered never finds the
            // queue empty and busy at zero while a callback is still due.
            ++state_->busy;
            // The callback runs unlocked, so it may itself push to the device or query it.
            lock.unlock();
            deliver(item);
            lock.lock();
            --state_->busy;
            state_->changed.notify_all();
        }
    }

    void deliver(const Item& item) {
        switch (item.kind) {
            case Item::Kind::Samples: {
                // This buffer lives until the callback has returned and no longer.
                const auto bytes = encode(item.samples, config_.format);
                on_data_(AudioData{config_.format, bytes});
                break;
            }
            case Item::Kind::Raw: on_data_(AudioData{config_.format, item.raw}); break;
            case Item::Kind::Error: on_error_(item.error); break;
        }
    }

    std::shared_ptr<SimDevice::State> state_;
    StreamConfig config_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::optional<std::string> play_error_;
    std::thread thread_;
    bool stopping_ = false;  // guarded by state_->mutex
};

}  // namespace

SimDevice::SimDevice(SimDeviceConfig config)
    : config_(std::move(config)), state_(std::make_shared<State>()) {}

SimDevice::~SimDevice() = default;

// Samples are kept as floats and encoded at delivery, in the format of the stream that takes them.
// Pushed before play, they wait in the queue; pushed after vanish, they are dropped.
void SimDevice::push(std::span<const float> interleaved) {
    std::lock_guard guard(state_->mutex);
    if (state_->vanished) return;
    state_->queue.push_back({Item::Kind::Samples, {interleaved.begin(), interleaved.end()}, {}, {}});
    state_->changed.notify_all();
}

// These bytes reach the callback as they are, labelled with the stream's format but not checked
// against it.
void SimDevice::push_raw(std::vector<std::byte> bytes) {
    std::lock_guard guard(state_->mutex);
    if (state_->vanished) return;
    state_->queue.push_back({Item::Kind::Raw, {}, std::move(bytes), {}});
    state_->changed.notify_all();
}

// Unlike the two pushes, this also queues after the device has vanished.
void SimDevice::raise_error(std::string text) {
    std::lock_guard guard(state_->mutex);
    state_->queue.push_back({Item::Kind::Error, {}, {}, std::move(text)});
    state_->changed.notify_all();
}

void SimDevice::vanish() {
    std::lock_guard guard(state_->mutex);
    state_->vanished = true;
    // Undelivered sound is discarded before the error is queued; the other way round, the error
    // would be cleared too. With no stream playing, no error is left behind for a later one.
    state_->queue.clear();
    if (state_->playing > 0) state_->queue.push_back({Item::Kind::Error, {}, {}, "device vanished"});
    state_->changed.notify_all();
}

// False when the time limit passes first, which is also what happens if items are queued and no
// stream is playing to take them.
bool SimDevice::wait_delivered() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kWaitLimit,
                                    [&] { return state_->queue.empty() && state_->busy == 0; });
}

// Waits for exactly this number, so a count of 0 waits until the playing streams have been
// destroyed.
bool SimDevice::wait_playing(std::size_t count) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kWaitLimit, [&] { return state_->playing == count; });
}

std::size_t SimDevice::streams_playing() const {
    std::lock_guard guard(state_->mutex);
    return state_->playing;
}

// Affects later calls of play; a stream already playing goes on.
void SimDevice::hold_play() {
    std::lock_guard guard(state_->mutex);
    state_->hold = true;
}

bool SimDevice::wait_play_held() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kWaitLimit, [&] { return state_->held; });
}

void SimDevice::release_play() {
    std::lock_guard guard(state_->mutex);
    state_->hold = false;
    state_->changed.notify_all();
}

bool SimDevice::vanished() const {
    std::lock_guard guard(state_->mutex);
    return state_->vanished;
}

// An unreadable UID fails here, yet find compares the configured value directly, so such a device
// can still be a default.
AudioResult<std::string> SimDevice::uid() const {
    if (!config_.uid_readable) return core::fail(std::string("cannot read the device UID"));
    return config_.uid;
}

AudioResult<std::string> SimDevice::name() const {
    if (!config_.name) return core::fail(std::string("cannot read the device name"));
    return *config_.name;
}

bool SimDevice::has_input() const { return config_.has_input; }

AudioResult<StreamConfig> SimDevice::default_input_config() const {
    if (!config_.input_config) return core::fail(std::string("the device has no input configuration"));
    return *config_.input_config;
}

AudioResult<StreamConfig> SimDevice::default_output_config() const {
    if (!config_.output_config) return core::fail(std::string("the device has no output configuration"));
    return *config_.output_config;
}

AudioResult<std::unique_ptr<AudioStream>> SimDevice::build_input_stream(
    const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) {
    // Takes and releases the state's mutex inside vanished, so this method must not hold it
    // already.
    if (vanished()) return core::fail(std::string("device vanished"));
    if (config_.build_error) return core::fail(*config_.build_error);
    if (config.channels == 0) return core::fail(std::string("invalid stream configuration: no channels"));
    if (config.sample_rate == 0) return core::fail(std::string("invalid stream configuration: zero sample rate"));
    // A configured play error does not fail the build; it travels with the stream and comes out of
    // play.
    return std::unique_ptr<AudioStream>(std::make_unique<SimStream>(
        state_, config, std::move(on_data), std::move(on_error), config_.play_error));
}

std::shared_ptr<SimDevice> SimAudioSystem::add_device(SimDeviceConfig config) {
    auto device = std::make_shared<SimDevice>(std::move(config));
    std::lock_guard guard(mutex_);
    devices_.push_back(device);
    return device;
}

void SimAudioSystem::set_default_input(std::optional<std::string> uid) {
    std::lock_guard guard(mutex_);
    default_input_ = std::move(uid);
}

void SimAudioSystem::set_default_output(std::optional<std::string> uid) {
    std::lock_guard guard(mutex_);
    default_output_ = std::move(uid);
}

// Makes devices fail until it is called with no value; the lookups of the default devices do not
// consult it.
void SimAudioSystem::fail_device_list(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    list_error_ = std::move(error);
}

// The caller must hold mutex_. Each device's own mutex is taken inside it, so code holding a
// device's mutex must not call in here. An unset UID, an unknown one and a vanished device end in
// the same error; among equal UIDs the device added first wins.
AudioResult<AudioDevicePtr> SimAudioSystem::find(const std::optional<std::string>& uid,
                                                  std::string_view what) {
    if (uid) {
        for (const auto& device : devices_) {
            if (!device->vanished() && device->config_.uid == *uid) return AudioDevicePtr(device);
        }
    }
    return core::fail("no default " + std::string(what) + " device");
}

AudioResult<AudioDevicePtr> SimAudioSystem::default_input_device() {
    std::lock_guard guard(mutex_);
    return find(default_input_, "input");
}

AudioResult<AudioDevicePtr> SimAudioSystem::default_output_device() {
    std::lock_guard guard(mutex_);
    return find(default_output_, "output");
}

AudioResult<std::vector<AudioDevicePtr>> SimAudioSystem::devices() {
    std::lock_guard guard(mutex_);
    if (list_error_) return core::fail(*list_error_);
    std::vector<AudioDevicePtr> out;
    for (const auto& device : devices_) {
        if (!device->vanished()) out.push_back(device);
    }
    return out;
}

}  // namespace nv::os
