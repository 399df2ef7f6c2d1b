// A dictation in Online mode through the real setup: the simulated microphone, the worker, the
// energy segmenter, the hybrid engine with the catalogue's on-device engine (no model installed)
// and a loopback stand-in for the online service.

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "fake_service.hpp"
#include "nv/app/app_context.hpp"
#include "nv/app/secrets.hpp"
#include "sim_app.hpp"

namespace nv::app {
namespace {

using namespace std::chrono_literals;
using cloud::testing::FakeService;
using nlohmann::json;
using testing::eventually;
using testing::SimApp;

// A loud tone, which the speech detector takes for a voice.
void tone(std::vector<float>& audio, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
        audio.push_back(0.3f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 16000.0f));
    }
}

class OnlineDictation : public ::testing::Test {
protected:
    void SetUp() override {
        core::Settings settings;
        settings.processing = core::Processing::Hybrid;
        settings.cloud.base_url = service.url();
        ASSERT_TRUE(sim.open_store()->save_settings(settings));
        sim.keychain->set_entry(std::string(kIdentifier), std::string(secrets::kAccount), "sk-online");
        // The real catalogue, none of whose models is in the models folder.
        ASSERT_TRUE(sim.setup({"nolvane"}, asr::Catalog::bundled()));
        microphone = std::dynamic_pointer_cast<os::SimDevice>(sim.audio->default_input_device().value());
        ASSERT_TRUE(microphone);
    }

    // Holds the chord while the microphone hears `audio` (at most the two seconds the capture
    // buffers), then lets go; the dictation's last event.
    json dictate(const std::vector<float>& audio) {
        EXPECT_TRUE(sim.state()->dictation.send_hotkey(core::HotkeyEvent::Pressed));
        if (!microphone->wait_playing(1)) return "the microphone did not start";
        microphone->push(audio);
        if (!microphone->wait_delivered()) return "the microphone did not deliver";
        EXPECT_TRUE(sim.state()->dictation.send_hotkey(core::HotkeyEvent::Released));
        json last;
        const bool ended = eventually([&] {
            for (const auto& payload : sim.core_events()) {
                auto event = json::parse(payload);
                if (event["type"] == "done" || event["type"] == "error" || event["type"] == "no_speech") {
                    last = std::move(event);
                    return true;
                }
            }
            return false;
        }, 30s);
        return ended ? last : json("the dictation did not end");
    }

    FakeService service;
    SimApp sim;
    std::shared_ptr<os::SimDevice> microphone;
};

// The dictation ends in a blip too short to go online (0.12 s, padded to 0.27 s at the front
// only, since the recording ends there): without a model on this computer it is no speech, and
// the service's text for the rest goes in.
TEST_F(OnlineDictation, AShortLastClipWithoutAModelKeepsTheServicesText) {
    service.answer(cloud::testing::Route::Transcriptions, FakeService::transcription("hello from the service"));
    std::vector<float> audio(3200, 0.0f);
    tone(audio, 9600);
    audio.resize(audio.size() + 12160, 0.0f);
    tone(audio, 1920);

    const json last = dictate(audio);

    EXPECT_EQ(last["type"], "done") << last.dump();
    EXPECT_EQ(service.requests().size(), 1u) << "only the long clip goes online";
    const auto history = sim.open_store()->history(std::nullopt, 10);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front().text, "Hello from the service");
}

}  // namespace
}  // namespace nv::app
