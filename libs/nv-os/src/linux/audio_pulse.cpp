#include "nv/os/audio_pulse.hpp"

#include <pulse/pulseaudio.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv::os {

namespace {

std::string context_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// How long a caller waits for the sound server's answer. A server that takes longer hangs (as
// one does when a device driver hangs): its callers hear so in seconds, not after libpulse's own
// half a minute for every request.
constexpr pa_usec_t kAnswerLimit = 3 * PA_USEC_PER_SEC;
constexpr std::string_view kNoAnswer = "the sound server does not answer";

// The threaded main loop and one context on it. Every libpulse call runs under the loop lock;
// callbacks run on the loop's thread with the lock held.
class Pulse {
public:
    static AudioResult<std::shared_ptr<Pulse>> start() {
        pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
        if (!loop) return core::fail(std::string("cannot create the sound server main loop"));
        pa_threaded_mainloop_set_name(loop, "nv-pulse");
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            return core::fail(std::string("cannot start the sound server main loop"));
        }
        return std::shared_ptr<Pulse>(new Pulse(loop));
    }

    ~Pulse() {
        {
            Lock lock(*this);
            drop_context();
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    Pulse(const Pulse&) = delete;
    Pulse& operator=(const Pulse&) = delete;

    class Lock {
    public:
        explicit Lock(Pulse& pulse) : loop_(pulse.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    void wait() { pa_threaded_mainloop_wait(loop_); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // The limit on one wait for the server, from now. Made and ended with the lock held.
    class Deadline {
    public:
        Deadline(Pulse& pulse, pa_context* context)
            : pulse_(pulse),
              event_(pa_context_rttime_new(context, pa_rtclock_now() + kAnswerLimit, &Deadline::on_time, this)) {}
        ~Deadline() {
            if (event_) pa_threaded_mainloop_get_api(pulse_.loop_)->time_free(event_);
        }
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;

        bool passed() const { return passed_; }

    private:
        static void on_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* raw) {
            auto* self = static_cast<Deadline*>(raw);
            self->passed_ = true;
            self->pulse_.signal();
        }

        Pulse& pulse_;
        pa_time_event* event_;
        bool passed_ = false;
    };

    // A caller's own reference on a context, for as long as it works with it: another caller
    // that finds the context failed drops it, and waits let go of the lock. Made and ended with
    // the lock held.
    class ContextRef {
    public:
        explicit ContextRef(pa_context* context) : context_(pa_context_ref(context)) {}
        ~ContextRef() {
            if (context_) pa_context_unref(context_);
        }
        ContextRef(ContextRef&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
        ContextRef(const ContextRef&) = delete;
        ContextRef& operator=(const ContextRef&) = delete;
        ContextRef& operator=(ContextRef&&) = delete;

        pa_context* get() const { return context_; }

    private:
        pa_context* context_;
    };

    // The connected context, connecting first when there is none or the last one failed; fails
    // at once while the server has left an earlier request unanswered past the limit, as it
    // answers every later one after it. Called with the lock held.
    AudioResult<ContextRef> context() {
        if (unanswered_) {
            if (pa_operation_get_state(unanswered_->operation) == PA_OPERATION_RUNNING) {
                return core::fail(std::string(kNoAnswer));
            }
            forget_unanswered();
        }
        const pa_context_state_t found = context_ ? pa_context_get_state(context_) : PA_CONTEXT_UNCONNECTED;
        if (found == PA_CONTEXT_READY) return ContextRef(context_);
        if (PA_CONTEXT_IS_GOOD(found)) {
            // Still connecting since a caller gave up waiting for it: the server has not answered.
            if (given_up_) return core::fail(std::string(kNoAnswer));
        } else {
            drop_context();
            context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Nolvane");
            if (!context_) return core::fail(std::string("cannot create a sound server context"));
            given_up_ = false;
            pa_context_set_state_callback(context_, &Pulse::on_context_state, this);
            if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                std::string error = "cannot connect to the sound server: " + context_error(context_);
                drop_context();
                return core::fail(std::move(error));
            }
        }
        // Another caller may wait for the same connection meanwhile; a failed one is replaced by
        // the next call.
        const Deadline deadline(*this, context_);
        for (;;) {
            if (!context_) return core::fail(std::string("cannot connect to the sound server"));
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return ContextRef(context_);
            if (!PA_CONTEXT_IS_GOOD(state)) {
                return core::fail("cannot connect to the sound server: " + context_error(context_));
            }
            if (deadline.passed()) {
                given_up_ = true;
                return core::fail(std::string(kNoAnswer));
            }
            wait();
        }
    }

    // Waits for an operation to finish, at most the answer limit. `answer` is what its callbacks
    // write to: an operation left unanswered keeps it, and is kept, until the server answers it
    // (without it, the operation is cancelled). Called with the lock held.
    AudioResult<void> finish(const ContextRef& context, pa_operation* operation, std::shared_ptr<void> answer = {}) {
        if (!operation) return core::fail(context_error(context.get()));
        {
            const Deadline deadline(*this, context.get());
            while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !deadline.passed()) wait();
        }
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (answer && !unanswered_) {
                unanswered_.emplace(Unanswered{operation, std::move(answer)});
            } else {
                pa_operation_cancel(operation);
                pa_operation_unref(operation);
            }
            return core::fail(std::string(kNoAnswer));
        }
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        if (!done) return core::fail(context_error(context.get()));
        return {};
    }

private:
    explicit Pulse(pa_threaded_mainloop* loop) : loop_(loop) {}

    static void on_context_state(pa_context*, void* self) { static_cast<Pulse*>(self)->signal(); }

    void forget_unanswered() {
        if (pa_operation_get_state(unanswered_->operation) == PA_OPERATION_RUNNING) {
            pa_operation_cancel(unanswered_->operation);
        }
        pa_operation_unref(unanswered_->operation);
        unanswered_.reset();
    }

    void drop_context() {
        if (unanswered_) forget_unanswered();
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    // A request the server left unanswered past the limit, with what its callbacks write to.
    struct Unanswered {
        pa_operation* operation;
        std::shared_ptr<void> answer;
    };

    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    // A caller stopped waiting for the current context to connect.
    bool given_up_ = false;
    std::optional<Unanswered> unanswered_;
};

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8: return PA_SAMPLE_U8;
        case SampleFormat::I16: return PA_SAMPLE_S16NE;
        case SampleFormat::I24: return PA_SAMPLE_S24NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        default: return std::nullopt;
    }
}

class PulseStream final : public AudioStream {
public:
    PulseStream(std::shared_ptr<Pulse> pulse, SampleFormat format, DataCallback on_data,
                ErrorCallback on_error)
        : pulse_(std::move(pulse)), format_(format), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~PulseStream() override {
        if (!stream_) return;
        Pulse::Lock lock(*pulse_);
        // Cleared under the lock, so no callback runs once this returns.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // Connects a paused recording stream to the source. Called with the lock held.
    AudioResult<void> connect(const Pulse::ContextRef& context, const std::string& source, const StreamConfig& config) {
        const auto format = pulse_format(format_);
        if (!format) {
            return core::fail("the sound server cannot deliver " + std::string(message_name(format_)) + " samples");
        }
        const pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
            return core::fail("invalid stream configuration: " + std::to_string(config.channels) +
                              " channels at " + std::to_string(config.sample_rate) + " Hz");
        }
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(context.get(), "Nolvane recording", &spec, &map);
        if (!stream_) return core::fail(context_error(context.get()));
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        // Small fragments: the reader drains every few milliseconds and wants fresh audio. The
        // stream stays on its device: a vanished device is an error, not a silent switch.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
            return core::fail(context_error(context.get()));
        }
        const Pulse::Deadline deadline(*pulse_, context.get());
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return core::fail(context_error(context.get()));
            // The destructor disconnects the stream that still waits.
            if (deadline.passed()) return core::fail(std::string(kNoAnswer));
            pulse_->wait();
        }
        ready_ = true;
        return {};
    }

    AudioResult<void> play() override {
        Pulse::Lock lock(*pulse_);
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return core::fail(context_error(pa_stream_get_context(stream_)));
        }
        const Pulse::ContextRef context(pa_stream_get_context(stream_));
        return pulse_->finish(context, pa_stream_cork(stream_, 0, &PulseStream::on_success, this));
    }

private:
    static void on_success(pa_stream*, int, void* self) { static_cast<PulseStream*>(self)->pulse_->signal(); }

    static void on_state(pa_stream* stream, void* raw) {
        auto* self = static_cast<PulseStream*>(raw);
        self->pulse_->signal();
        if (self->ready_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) {
            self->on_error_(context_error(pa_stream_get_context(stream)));
        }
    }

    static void on_read(pa_stream* stream, std::size_t, void* raw) {
        auto* self = static_cast<PulseStream*>(raw);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &data, &size) < 0) {
                self->on_error_(context_error(pa_stream_get_context(stream)));
                return;
            }
            if (size == 0) return;
            // A hole (no data but a size) is audio the server lost: skipped.
            if (data) {
                self->on_data_(AudioData{self->format_, {static_cast<const std::byte*>(data), size}});
            }
            pa_stream_drop(stream);
        }
    }

    std::shared_ptr<Pulse> pulse_;
    SampleFormat format_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
};

struct DeviceInfo {
    bool is_source = false;
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    std::string monitor_source;  // sinks: the source that carries what they play
};

// The server converts to any format we ask for; float is what it offers every device in.
StreamConfig config_of(const DeviceInfo& info) {
    return {info.spec.channels, info.spec.rate, SampleFormat::F32};
}

class PulseDevice final : public AudioDevice {
public:
    PulseDevice(std::shared_ptr<Pulse> pulse, DeviceInfo info) : pulse_(std::move(pulse)), info_(std::move(info)) {}

    AudioResult<std::string> uid() const override { return info_.name; }
    AudioResult<std::string> name() const override {
        if (info_.description.empty()) return core::fail(std::string("the device has no description"));
        return info_.description;
    }
    bool has_input() const override { return info_.is_source; }
    AudioResult<StreamConfig> default_input_config() const override {
        if (!info_.is_source) return core::fail(std::string("the device has no input streams"));
        return config_of(info_);
    }
    AudioResult<StreamConfig> default_output_config() const override {
        if (info_.is_source) return core::fail(std::string("the device has no output streams"));
        return config_of(info_);
    }

    AudioResult<std::unique_ptr<AudioStream>> build_input_stream(
        const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) override {
        auto stream = std::make_unique<PulseStream>(pulse_, config.format, std::move(on_data), std::move(on_error));
        {
            Pulse::Lock lock(*pulse_);
            auto context = pulse_->context();
            if (!context) return core::fail(std::move(context).error());
            auto connected = stream->connect(*context, info_.is_source ? info_.name : info_.monitor_source, config);
            if (!connected) return core::fail(std::move(connected).error());
        }
        return std::unique_ptr<AudioStream>(std::move(stream));
    }

private:
    std::shared_ptr<Pulse> pulse_;
    DeviceInfo info_;
};

struct Query {
    Pulse* pulse;
    std::vector<DeviceInfo> found;
    bool failed = false;
};

template <class Info>
void collect(const Info* info, int eol, Query& query, bool is_source) {
    if (eol < 0) {
        query.failed = true;
    } else if (eol == 0 && info) {
        DeviceInfo entry;
        entry.is_source = is_source;
        entry.name = info->name ? info->name : "";
        entry.description = info->description ? info->description : "";
        entry.spec = info->sample_spec;
        if constexpr (std::is_same_v<Info, pa_sink_info>) {
            entry.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
            query.found.push_back(std::move(entry));
        } else if (info->monitor_of_sink == PA_INVALID_INDEX) {
            // A sink's monitor is computer audio, reached through the sink, not a microphone.
            query.found.push_back(std::move(entry));
        }
    }
    query.pulse->signal();
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* query) {
    collect(info, eol, *static_cast<Query*>(query), true);
}
void on_sink(pa_context*, const pa_sink_info* info, int eol, void* query) {
    collect(info, eol, *static_cast<Query*>(query), false);
}

// A monitor source looked up by name is still a valid default input.
void on_any_source(pa_context*, const pa_source_info* info, int eol, void* raw) {
    auto& query = *static_cast<Query*>(raw);
    if (eol == 0 && info) {
        DeviceInfo entry;
        entry.is_source = true;
        entry.name = info->name ? info->name : "";
        entry.description = info->description ? info->description : "";
        entry.spec = info->sample_spec;
        query.found.push_back(std::move(entry));
    } else if (eol < 0) {
        query.failed = true;
    }
    query.pulse->signal();
}

struct ServerDefaults {
    Pulse* pulse;
    std::string source;
    std::string sink;
};

void on_server_info(pa_context*, const pa_server_info* info, void* raw) {
    auto& defaults = *static_cast<ServerDefaults*>(raw);
    if (info) {
        defaults.source = info->default_source_name ? info->default_source_name : "";
        defaults.sink = info->default_sink_name ? info->default_sink_name : "";
    }
    defaults.pulse->signal();
}

class PulseAudioSystem final : public AudioSystem {
public:
    AudioResult<AudioDevicePtr> default_input_device() override { return default_device(true); }
    AudioResult<AudioDevicePtr> default_output_device() override { return default_device(false); }

    AudioResult<std::vector<AudioDevicePtr>> devices() override {
        auto pulse = loop();
        if (!pulse) return core::fail(std::move(pulse).error());
        // On the heap: a request the server leaves unanswered keeps it.
        auto query = std::make_shared<Query>(Query{pulse->get(), {}, false});
        {
            Pulse::Lock lock(**pulse);
            auto context = (*pulse)->context();
            if (!context) return core::fail(std::move(context).error());
            auto sources = (*pulse)->finish(
                *context, pa_context_get_source_info_list(context->get(), on_source, query.get()), query);
            if (!sources) return core::fail(std::move(sources).error());
            auto sinks =
                (*pulse)->finish(*context, pa_context_get_sink_info_list(context->get(), on_sink, query.get()), query);
            if (!sinks) return core::fail(std::move(sinks).error());
            if (query->failed) return core::fail(context_error(context->get()));
        }
        std::vector<AudioDevicePtr> out;
        for (auto& info : query->found) out.push_back(std::make_shared<PulseDevice>(*pulse, std::move(info)));
        return out;
    }

private:
    AudioResult<std::shared_ptr<Pulse>> loop() {
        std::lock_guard guard(mutex_);
        if (!pulse_) {
            auto started = Pulse::start();
            if (!started) return started;
            pulse_ = std::move(*started);
        }
        return pulse_;
    }

    AudioResult<AudioDevicePtr> default_device(bool input) {
        auto pulse = loop();
        if (!pulse) return core::fail(std::move(pulse).error());
        // On the heap: a request the server leaves unanswered keeps them.
        auto query = std::make_shared<Query>(Query{pulse->get(), {}, false});
        auto defaults = std::make_shared<ServerDefaults>(ServerDefaults{pulse->get(), {}, {}});
        {
            Pulse::Lock lock(**pulse);
            auto context = (*pulse)->context();
            if (!context) return core::fail(std::move(context).error());
            auto info = (*pulse)->finish(
                *context, pa_context_get_server_info(context->get(), on_server_info, defaults.get()), defaults);
            if (!info) return core::fail(std::move(info).error());
            const std::string& name = input ? defaults->source : defaults->sink;
            if (name.empty()) return core::fail(std::string(input ? "no default input device" : "no default output device"));
            auto looked_up =
                input ? (*pulse)->finish(
                            *context,
                            pa_context_get_source_info_by_name(context->get(), name.c_str(), on_any_source, query.get()),
                            query)
                      : (*pulse)->finish(
                            *context, pa_context_get_sink_info_by_name(context->get(), name.c_str(), on_sink, query.get()),
                            query);
            if (!looked_up) return core::fail(std::move(looked_up).error());
            if (query->failed || query->found.empty()) return core::fail(context_error(context->get()));
        }
        return AudioDevicePtr(std::make_shared<PulseDevice>(*pulse, std::move(query->found.front())));
    }

    std::mutex mutex_;
    std::shared_ptr<Pulse> pulse_;
};

}  // namespace

std::shared_ptr<AudioSystem> pulse_audio_system() { return std::make_shared<PulseAudioSystem>(); }

}  // namespace nv::os
