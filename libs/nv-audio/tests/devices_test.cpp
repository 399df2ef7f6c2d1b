/*
 * Checks how device ids are written and parsed, and how the input list is built, against a
 * simulated audio system. Two builders describe the devices, one with an input configuration and
 * one with an output only. The listing tests add them, call the listing and compare ids, names and
 * default marks. The tests change the system between calls, since a listing has to reflect its
 * state at that moment.
 */
#include "nv/audio/devices.hpp"

#include <gtest/gtest.h>

#include "nv/os/audio_sim.hpp"

namespace nv::audio {
namespace {

os::SimDeviceConfig input(std::string uid, std::optional<std::string> name) {
    os::SimDeviceConfig config;
    config.uid = std::move(uid);
    config.name = std::move(name);
    config.input_config = os::StreamConfig{1, 48000, os::SampleFormat::F32};
    return config;
}

os::SimDeviceConfig output(std::string uid) {
    os::SimDeviceConfig config;
    config.uid = std::move(uid);
    config.name = "Speakers";
    config.has_input = false;
    config.output_config = os::StreamConfig{2, 48000, os::SampleFormat::F32};
    return config;
}

// Only the leading "coreaudio:" is cut off, so a UID may itself contain colons. A bare prefix
// parses to an empty UID, which differs from nullopt, the answer for text without the prefix.
TEST(DeviceId, TextForm) {
    EXPECT_EQ(device_id("BuiltInMic:1"), "coreaudio:BuiltInMic:1");
    EXPECT_EQ(parse_device_id("coreaudio:BuiltInMic:1"), "BuiltInMic:1");
    EXPECT_EQ(parse_device_id("coreaudio:"), "");
    EXPECT_EQ(parse_device_id("coreaudio"), std::nullopt);
    EXPECT_EQ(parse_device_id("alsa:hw0"), std::nullopt);
    EXPECT_EQ(parse_device_id(""), std::nullopt);
}

TEST(InputDevices, ListsInputsInOrderAndMarksTheDefault) {
    os::SimAudioSystem audio;
    audio.add_device(output("speakers"));
    audio.add_device(input("usb-1", "Headset"));
    audio.add_device(input("usb-2", "Headset"));
    audio.add_device(input("no-name", std::nullopt));
    // A device whose UID cannot be read is left out, and the rest of the listing still succeeds.
    auto hidden = input("hidden", "Broken");
    hidden.uid_readable = false;
    audio.add_device(hidden);
    audio.set_default_input("usb-2");

    auto listed = list_input_devices(audio);
    ASSERT_TRUE(listed) << listed.error().diagnostic();
    // Two devices share the name "Headset", so the default mark has to follow the UID. The
    // nameless device shows its id as its name.
    const std::vector<InputDevice> expected{
        {"coreaudio:usb-1", "Headset", false},
        {"coreaudio:usb-2", "Headset", true},
        {"coreaudio:no-name", "coreaudio:no-name", false},
    };
    EXPECT_EQ(*listed, expected);

    // The default changed in the system: the next call sees it; no default marks nothing.
    audio.set_default_input("usb-1");
    const auto again = list_input_devices(audio);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 3u);
    EXPECT_TRUE((*again)[0].is_default);
    EXPECT_FALSE((*again)[1].is_default);
    audio.set_default_input("hidden");  // its UID cannot be read
    const auto unknown = list_input_devices(audio);
    ASSERT_TRUE(unknown);
    for (const auto& device : *unknown) EXPECT_FALSE(device.is_default) << device.id;
}

TEST(InputDevices, EmptyWithoutInputsAndFailsWhenTheListCannotBeRead) {
    os::SimAudioSystem audio;
    audio.add_device(output("speakers"));
    auto listed = list_input_devices(audio);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());

    // Having no inputs is a success with an empty list; only a failed read is an error.
    audio.fail_device_list("device list unavailable");
    auto failed = list_input_devices(audio);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), core::CoreError::audio("device list unavailable"));
}

}  // namespace
}  // namespace nv::audio
