// Whole dictations as a user on an X11 desktop lives them: a focused text entry, the chord held
// on a keyboard that looks real to X, speech played into the sound server's microphone, and
// every component real — the hotkey on the X11 tap, the worker, PulseAudio capture, the energy
// segmenter, sherpa-onnx with a tiny model that always says a chosen phrase, the text pipeline
// and the inserter on the X11 keyboard and clipboard.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "asr_fixtures.hpp"
#include "desktop_testing.hpp"
#include "nv/asr/engine.hpp"
#include "nv/audio/capture.hpp"
#include "nv/core/runtime.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "nv/insert/macos_impl.hpp"
#include "nv/os/accessibility_linux.hpp"
#include "nv/os/audio_pulse.hpp"
#include "nv/os/keyboard_x11.hpp"
#include "nv/os/pasteboard_x11.hpp"
#include "nv/os/process_linux.hpp"
#include "nv/testing/testing.hpp"
#include "nv/text/processor.hpp"
#include "nv/vad/energy.hpp"

namespace nv {
namespace {

using namespace std::chrono_literals;
using core::CoreEvent;
using core::HotkeyEvent;
using core::InsertOutcome;

// The key code that create_key_event expects for V. It is the macOS virtual key number and not an
// X keycode; hotkey_test.cpp posts M as 46 in the same numbering.
constexpr std::int64_t kCodeV = 9;

// The X11 keyboard with no V key for posting: the paste keystroke cannot be made, so the text
// is typed instead.
class KeyboardWithoutPaste final : public os::Keyboard {
public:
    // Shares ownership, since the fixture keeps using the same keyboard for the hotkey while the
    // inserter holds this wrapper.
    explicit KeyboardWithoutPaste(std::shared_ptr<os::Keyboard> keyboard) : keyboard_(std::move(keyboard)) {}

    std::unique_ptr<os::EventTap> create_tap(std::uint64_t mask, os::TapCallback callback) override {
        return keyboard_->create_tap(mask, std::move(callback));
    }

    // Wraps the real source so that only V is refused; every other key event is created and posted
    // by the wrapped keyboard.
    std::unique_ptr<os::EventSource> create_source() override {
        class Source final : public os::EventSource {
        public:
            explicit Source(std::unique_ptr<os::EventSource> source) : source_(std::move(source)) {}
            std::optional<os::KeyEvent> create_key_event(std::int64_t keycode, bool key_down) override {
                // Refuses both the press and the release, so no half of a V keystroke can be
                // posted. The phrase typed in the test below contains a v itself, so it arrives
                // whole only if typing does not ask for this key code.
                if (keycode == kCodeV) return std::nullopt;
                return source_->create_key_event(keycode, key_down);
            }
            void post(const os::KeyEvent& event) override { source_->post(event); }

        private:
            std::unique_ptr<os::EventSource> source_;
        };
        auto source = keyboard_->create_source();
        // A missing source is passed on as null; wrapped in a Source it would look usable and be
        // dereferenced at the first key event.
        if (!source) return nullptr;
        return std::make_unique<Source>(std::move(source));
    }

    std::optional<os::WindowClass> focused_window() override { return keyboard_->focused_window(); }

private:
    std::shared_ptr<os::Keyboard> keyboard_;
};

// Each test calls start, then sets the clipboard, then calls dictate and waits for Done. The
// fixture stands in for the shell: key presses reach the hotkey through X, and forward carries the
// hotkey's events to the worker by hand, so nothing is recorded until forward has run.
class Dictation : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_SERVICE("x11");
        NV_REQUIRE_SERVICE("pulse");
        window_ = os::testing::EntryWindow::open();
        real_ = os::testing::RealKeyboard::open();
        ASSERT_TRUE(window_ && real_);
        auto keyboard = os::x11_keyboard();
        auto pasteboard = os::x11_pasteboard();
        ASSERT_TRUE(keyboard && pasteboard);
        keyboard_ = *keyboard;
        pasteboard_ = *pasteboard;
    }

    // Generates a model that always says `said` and starts the worker and the hotkey over it.
    void start(const std::string& said, std::shared_ptr<os::Keyboard> inserting_keyboard) {
        ASSERT_TRUE(asr::testing::generate_model(models_ / "tiny", "moonshine", said))
            << "the model generator failed (python3-onnx and python3-numpy come with scripts/setup)";
        // The id "tiny" has to agree in three places: the folder the model was generated in, this
        // catalog entry and settings.model_id below.
        const auto entry = asr::testing::installed_entry(
            models_.path(), "tiny", "Tiny", asr::ModelKind::Moonshine, false,
            {"cached_decode.int8.onnx", "encode.int8.onnx", "preprocess.onnx", "tokens.txt",
             "uncached_decode.int8.onnx"});

        auto capture = audio::DeviceCapture::create(os::pulse_audio_system());
        ASSERT_TRUE(capture) << capture.error().display();
        core::DictationPorts ports;
        ports.capture = std::move(*capture);
        ports.segmenter = std::make_unique<vad::EnergyVad>();
        ports.engine = std::make_unique<asr::SherpaEngine>(asr::ModelStore(models_.path()), asr::Catalog({entry}));
        // With no dictionary entries and no snippets, whatever changes between the model's phrase
        // and the inserted text comes from the processor's own rules.
        ports.processor = std::make_unique<text::SharedTextProcessor>(std::span<const core::DictionaryEntry>{},
                                                                      std::span<const core::Snippet>{});
        // Only the inserter gets the keyboard chosen by the test; the hotkey below listens on
        // keyboard_ itself, so a wrapper that refuses keys cannot disturb the chord.
        ports.inserter = std::make_unique<insert::SystemInserter>(
            250ms, 600ms, true,
            insert::Desktop{std::move(inserting_keyboard), pasteboard_, os::linux_accessibility()});
        core::Settings settings;
        settings.model_id = "tiny";
        auto handle = core::Dictation::spawn(std::move(ports), settings);
        ASSERT_TRUE(handle) << handle.error().display();
        handle_.emplace(std::move(*handle));
        // One receiver serves the whole test, and wait_for consumes from it: an event skipped by
        // one call is gone for the next.
        events_.emplace(handle_->events());
        ASSERT_TRUE(handle_->warm_up());

        // Uses the default chord from the settings, which has to stay Ctrl+Alt because dictate
        // presses exactly those keys.
        auto hotkey = hotkey::MacHotkey::start(settings.hotkey, keyboard_);
        ASSERT_TRUE(hotkey) << hotkey.error().display();
        hotkey_.emplace(std::move(*hotkey));
    }

    // Passes the hotkey's next event to the worker, as the shell does.
    void forward(HotkeyEvent expected) {
        const auto event = hotkey_->events().recv_timeout(5s);
        ASSERT_TRUE(event) << "the hotkey reported nothing";
        // Checked before sending, so an unexpected event such as Cancel ends the helper here and
        // never reaches the worker.
        ASSERT_EQ(*event, expected);
        ASSERT_TRUE(handle_->send_hotkey(*event));
    }

    // The first event of the kind, failing on an error or on no speech.
    template <class Event>
    std::optional<Event> wait_for(std::chrono::seconds timeout = 60s) {
        // The timeout restarts with each event, so the total wait can exceed it while other events
        // keep coming. Running out of time returns nothing and records no failure itself, which is
        // why callers assert the result.
        while (auto event = events_->recv_timeout(timeout)) {
            // Tested before the failure kinds, so waiting for Error or NoSpeech itself would
            // return that event instead of failing.
            if (const auto* wanted = std::get_if<Event>(&*event)) return *wanted;
            if (const auto* error = std::get_if<core::event::Error>(&*event)) {
                ADD_FAILURE() << "the dictation failed: " << error->message;
                return std::nullopt;
            }
            if (std::holds_alternative<core::event::NoSpeech>(*event)) {
                ADD_FAILURE() << "the dictation heard no speech";
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Holds Ctrl+Alt while speech plays into the microphone, then lets go.
    void dictate(const std::string& spoken) {
        // The spoken words don't affect the recognised text, as the model has a fixed answer. The
        // sound only has to pass the segmenter, which drops runs shorter than 120 ms.
        const auto speech = folder_ / "speech.wav";
        auto processes = os::linux_process_runner();
        // A program that yields no exit status counts as -1 and fails just like a nonzero exit.
        ASSERT_EQ(processes->run("espeak-ng", {"-w", speech.string(), spoken}).value_or(-1), 0);

        real_->press("LCTL");
        real_->press("LALT");
        forward(HotkeyEvent::Pressed);
        // Playback waits for the recording state, otherwise the start of the speech could be lost.
        // The first State event to arrive must already be Recording.
        const auto recording = wait_for<core::event::State>(10s);
        ASSERT_TRUE(recording && recording->state == core::DictationState::Recording);
        // paplay returns once the sound has been played.
        ASSERT_EQ(processes
                      ->run("paplay", {"--latency-msec=20", "--device=" + std::string(std::getenv("NOLVANE_TEST_MIC_SINK")),
                                       speech.string()})
                      .value_or(-1),
                  0);
        // Letting go of one key is enough to end the chord, and it happens only after playback, so
        // the recording covers the whole sound.
        real_->release("LALT");
        real_->release("LCTL");
        forward(HotkeyEvent::Released);
    }

    // Members are destroyed in reverse order: the hotkey and the worker's handle go before the
    // keyboard, the window and the model folder they depend on.
    nv::testing::TempDir folder_;
    nv::testing::TempDir models_;
    std::unique_ptr<os::testing::EntryWindow> window_;
    std::unique_ptr<os::testing::RealKeyboard> real_;
    std::shared_ptr<os::Keyboard> keyboard_;
    std::shared_ptr<os::Pasteboard> pasteboard_;
    std::optional<core::DictationHandle> handle_;
    std::optional<core::Receiver<CoreEvent>> events_;
    std::optional<hotkey::MacHotkey> hotkey_;
};

TEST_F(Dictation, PastesTheCleanedPhraseAndPutsTheClipboardBack) {
    start("um hello world full stop how are you question mark", keyboard_);
    window_->set_clipboard_text("what the user copied");

    dictate("hello world, this is a short dictation for the test");
    const auto done = wait_for<core::event::Done>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->outcome, InsertOutcome::pasted());
    // "Hello world." is 12 characters, the space 1 and "How are you?" 12, which makes 25: the
    // count is of the cleaned text, not of the model's longer phrase.
    EXPECT_EQ(done->chars, 25u);
    EXPECT_TRUE(window_->wait_for_text([](const std::string& text) { return text == "Hello world. How are you?"; }))
        << window_->text();
    EXPECT_EQ(window_->clipboard_text(), "what the user copied");
}

// The umlauts and accents check that typing also delivers letters outside ASCII, and the clipboard
// must end as it began on this path too.
TEST_F(Dictation, TypesTheTextWhenThePasteKeystrokeCannotBeMade) {
    start("um grüße full stop café naïve exclamation mark", std::make_shared<KeyboardWithoutPaste>(keyboard_));
    window_->set_clipboard_text("what the user copied");

    dictate("hello world, this is a short dictation for the test");
    const auto done = wait_for<core::event::Done>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->outcome, InsertOutcome::typed());
    EXPECT_TRUE(window_->wait_for_text([](const std::string& text) { return text == "Grüße. Café naïve!"; }))
        << window_->text();
    EXPECT_EQ(window_->clipboard_text(), "what the user copied");
}

}  // namespace
}  // namespace nv
