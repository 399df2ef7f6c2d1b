#include "state_fixture.hpp"

#include <fmt/format.h>

#include "nv/asr/manifest.hpp"
#include "nv/store/store.hpp"
#include "nv/text/processor.hpp"

namespace nv::app::testing {

namespace {

// Opens no microphone: what stop() returns is fixed when the object is built. Level, snapshot and
// drain report silence or nothing throughout, so audio reaches the worker only at stop().
class QuietCapture final : public core::AudioCapture {
public:
    explicit QuietCapture(bool speech) : speech_(speech) {}
    core::CoreResult<void> start(const std::optional<std::string>&) override { return {}; }
    core::CoreResult<core::StoppedRecording> stop() override {
        // With speech this is 16000 samples of 0.1, which WholeClip turns into the one span {0,
        // 16000}. Without speech the clip is empty and WholeClip finds no span.
        return core::StoppedRecording{speech_ ? core::Samples(16000, 0.1f) : core::Samples{}, std::nullopt};
    }
    float level() const override { return 0.0f; }
    core::CoreResult<core::Samples> snapshot(std::size_t) override { return core::Samples{}; }
    core::CoreResult<core::Samples> drain() override { return core::Samples{}; }

private:
    bool speech_;
};

// A recording is one span of speech.
class WholeClip final : public core::SpeechSegmenter {
public:
    std::vector<core::SpeechSpan> segments(std::span<const float> samples) override {
        if (samples.empty()) return {};
        return {core::SpeechSpan{0, samples.size()}};
    }
};

// Ignores the audio and answers with the text chosen in the options, so a test knows the
// transcript beforehand. Only warm-ups are logged.
class LoggedEngine final : public core::SpeechEngine {
public:
    LoggedEngine(std::shared_ptr<EngineLog> log, std::string heard) : log_(std::move(log)), heard_(std::move(heard)) {}
    core::CoreResult<core::Transcript> transcribe(std::span<const float>, const core::TranscribeOptions&) override {
        return core::Transcript{heard_, std::nullopt};
    }
    core::CoreResult<void> prepare(const core::TranscribeOptions& options) override {
        // This throws after EngineLog::crash_next(). Nothing here catches it, so the exception
        // goes on into the worker, which is how a test breaks the worker's thread.
        log_->prepared(options);
        return {};
    }
    void maintain(std::uint64_t) override {}

private:
    std::shared_ptr<EngineLog> log_;
    std::string heard_;
};

class PastingInserter final : public core::TextInserter {
public:
    explicit PastingInserter(std::shared_ptr<InsertLog> log) : log_(std::move(log)) {}
    core::CoreResult<core::InsertOutcome> insert(std::string_view text) override {
        // Logged before success is reported; dictate() waits for this entry.
        log_->inserted(text);
        return core::InsertOutcome::pasted();
    }

private:
    std::shared_ptr<InsertLog> log_;
};

// Every call fails the test that made it rather than the process.
template <class T>
T must(core::CoreResult<T> result, const char* what) {
    // The step's name goes in front of the error, as in "store: ...", to tell which part of the
    // setup failed.
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().display());
    return std::move(*result);
}

}  // namespace

// Members are initialised in the order the class declares them, so the folder, the shell and the
// simulated services exist before the autostart entry and the App that use them. A bare desktop
// passes null for keyboard, global shortcuts and keychain, but keeps audio, accessibility,
// autostart and handoffs.
StateFixture::StateFixture(Options options)
    : autostart(std::make_shared<os::XdgAutostart>(folder / "config", "nolvane", "Nolvane", "/usr/bin/nolvane",
                                                   std::vector<std::string>{"--hidden"})),
      app_owner(std::make_unique<App>(
          options.shell ? *options.shell : shell,
          options.bare_desktop
                     ? Platform{nullptr, nullptr, accessibility, options.audio ? options.audio : audio, nullptr,
                                autostart, nullptr, handoffs, nullptr}
                     : Platform{keyboard, nullptr, accessibility, options.audio ? options.audio : audio, nullptr,
                                autostart, options.global_shortcuts ? options.global_shortcuts : shortcuts, handoffs,
                                options.keychain ? options.keychain : keychain})),
      app(*app_owner) {
    // The window is made in the fixture's own shell, even when options.shell gives the App another
    // one.
    os::WindowOptions main;
    main.label = "main";
    main.visible = false;
    if (!shell.create_window(main)) throw std::runtime_error("cannot create the main window");

    const auto data_dir = folder / "Nolvane";
    auto store = must(store::Store::open(data_dir / "nolvane.db"), "store");
    // The same settings go to the store, the worker and the AppState, so the three agree from the
    // start.
    if (auto saved = store->save_settings(options.settings); !saved) {
        throw std::runtime_error("settings: " + saved.error().display());
    }

    auto processor = std::make_unique<text::SharedTextProcessor>(std::vector<core::DictionaryEntry>{},
                                                                 std::vector<core::Snippet>{});
    // Must come before processor is moved into the ports, which leaves the pointer null. The
    // AppState receives this pipeline below.
    auto pipeline = processor->lock();
    core::DictationPorts ports;
    // A non-empty heard text also makes the capture deliver speech; otherwise there would be no
    // audio to transcribe.
    ports.capture = std::make_unique<QuietCapture>(!options.heard.empty());
    ports.segmenter = std::make_unique<WholeClip>();
    ports.engine = std::make_unique<LoggedEngine>(engine, options.heard);
    ports.processor = std::move(processor);
    ports.inserter = std::make_unique<PastingInserter>(inserts);
    ports.history = std::make_unique<store::StoreHistory>(store);
    ports.meetings = std::make_unique<store::StoreMeetings>(store);
    auto dictation = must(core::Dictation::spawn(std::move(ports), options.settings), "worker");

    std::optional<hotkey::MacHotkey> hotkey;
    // The variable does not hide the namespace of the same name: before "::" C++ looks up only
    // namespaces and types.
    if (options.hotkey) hotkey.emplace(must(hotkey::MacHotkey::start(options.settings.hotkey, keyboard), "hotkey"));

    state = std::make_shared<AppState>(Paths{data_dir, data_dir / "nolvane.db", data_dir / "models", data_dir / "logs"},
                                       store, options.settings, std::move(dictation), std::move(hotkey), std::nullopt,
                                       pipeline,
                                       options.catalog ? std::move(*options.catalog) : asr::Catalog::bundled(),
                                       std::make_shared<cloud::SharedPlan>(),
                                       std::nullopt, std::chrono::steady_clock::now());
    // With managed off, the App has no state until the test calls manage().
    if (options.managed) manage();
}

StateFixture::~StateFixture() {
    // Shortcut handlers hold the application handle: the services go before it.
    app.manage(nullptr);
}

os::CommandReply StateFixture::call(const std::string& name, const std::string& args_json) {
    return commands::dispatch(app, os::CommandCall{"main", name, args_json});
}

// Sends a warm-up for a made-up model and collects what was logged before it. If the log holds
// "a/en" and then "barrier-1/en", the result is "a/en" and both entries are removed. The number
// rises with each call, so an old marker is never mistaken for a new one.
std::vector<std::string> StateFixture::warmups() {
    const std::string marker = fmt::format("barrier-{}", ++barriers_);
    core::Settings marked = state->settings.get();
    // Only this copy gets the marker; the settings in the state stay as they were.
    marked.model_id = marker;
    (void)state->dictation.update_settings(marked);
    (void)state->dictation.warm_up();
    // Gives up after five seconds and then returns an empty list, the same as when no warm-up was
    // made.
    auto before = engine->until(marker);
    // The worker goes back to the settings in force.
    (void)state->dictation.update_settings(state->settings.get());
    return before;
}

std::optional<std::string> StateFixture::dictate() {
    (void)state->dictation.send_hotkey(core::HotkeyEvent::Pressed);
    (void)state->dictation.send_hotkey(core::HotkeyEvent::Released);
    // The first call waits for entry 0, the next for entry 1. The count goes up whether or not a
    // text arrives.
    return inserts->wait(dictations_++);
}

// Needs options.hotkey: without it the optional is empty and must not be dereferenced. The
// receiver is taken before the keys are injected.
std::vector<core::HotkeyEvent> StateFixture::hold_and_release(std::uint64_t flags) {
    const auto events = state->hotkey.with([](const std::optional<hotkey::MacHotkey>& h) { return h->events(); });
    os::KeyEvent event;
    event.type = os::EventType::FlagsChanged;
    event.flags = flags;
    keyboard->inject(event);
    // Zero flags mean that no modifier is down any more, which is the release.
    event.flags = 0;
    keyboard->inject(event);
    // Each event has been handled, and reported, by the time inject returns.
    std::vector<core::HotkeyEvent> seen;
    while (auto reported = events.try_recv()) seen.push_back(*reported);
    return seen;
}

std::vector<std::string> StateFixture::emitted(const std::string& event) const {
    std::vector<std::string> payloads;
    for (const auto& e : shell.emitted()) {
        // An empty target marks an event sent to every page; those meant for one window are left
        // out. Only the fixture's own shell is read, not one given in options.shell.
        if (e.target.empty() && e.event == event) payloads.push_back(e.payload);
    }
    return payloads;
}

}  // namespace nv::app::testing
