// The online key in the desktop's real keyring and the microphones of the real sound server,
// each through the pages' commands (scripts/with-services starts both).

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "desktop_testing.hpp"
#include "nv/app/app_context.hpp"
#include "nv/app/secrets.hpp"
#include "nv/os/audio_pulse.hpp"
#include "nv/os/keychain_secret.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using testing::StateFixture;

// A keyring entry outlives the process, so the test ends by clearing what it has saved.
TEST(KeyInTheKeyring, IsSavedTrimmedReadBackAtTheNextStartAndCleared) {
    NV_REQUIRE_SERVICE("keyring");
    const auto keyring = os::secret_service_keychain();
    StateFixture fixture({.keychain = keyring});

    const auto saved = fixture.call("set_cloud_key", R"({"key": "  sk-keyring-test  "})");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(nlohmann::json::parse(*saved)["has_key"], true);
    // What the next start finds.
    EXPECT_EQ(secrets::load_api_key(*keyring), "sk-keyring-test");
    // A failed read turns into "?", which makes the comparison fail with a visible value instead
    // of reading an error as text.
    EXPECT_EQ(keyring->read(kIdentifier, secrets::kAccount).value_or("?"), "sk-keyring-test");

    const auto cleared = fixture.call("clear_cloud_key");
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(nlohmann::json::parse(*cleared)["has_key"], false);
    // The read has to fail because the entry is absent; any other keyring error would not prove
    // that the key is gone.
    const auto gone = keyring->read(kIdentifier, secrets::kAccount);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is_not_found()) << gone.error().message;
    // Clearing when no key is stored succeeds as well.
    EXPECT_TRUE(fixture.call("clear_cloud_key"));
}

TEST(MicrophonesOfTheSoundServer, AreListedWithTheDefaultMarked) {
    NV_REQUIRE_SERVICE("pulse");
    StateFixture fixture({.audio = os::pulse_audio_system()});
    const auto listed = fixture.call("list_input_devices");
    ASSERT_TRUE(listed) << listed.error();
    // The ordered variant keeps the members as the reply wrote them. The plain one would sort them
    // by name, and the comparison with the dumped text below would fail.
    const auto devices = nlohmann::ordered_json::parse(*listed);
    int defaults = 0;
    bool microphone = false;
    for (const auto& device : devices) {
        // Each flag adds 0 or 1, so the sum of 1 checked at the end means exactly one default in
        // the whole list.
        defaults += device["is_default"].get<bool>();
        if (device["id"] == "coreaudio:vmic") {
            microphone = true;
            EXPECT_EQ(device.dump(), R"({"id":"coreaudio:vmic","name":"VirtualMic","is_default":true})");
        }
    }
    // The check inside the loop runs only if the device is found; without this line an empty list
    // would pass it unnoticed.
    EXPECT_TRUE(microphone) << *listed;
    EXPECT_EQ(defaults, 1) << *listed;
}

}  // namespace
}  // namespace nv::app::commands
