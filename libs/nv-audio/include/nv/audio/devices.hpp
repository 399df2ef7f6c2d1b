#pragma once

// The devices that can record, for the microphone and meeting-source pickers, and the text form
// of a device id: "coreaudio:" followed by the device's UID.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/error.hpp"
#include "nv/os/audio.hpp"

namespace nv::audio {

struct InputDevice {
    std::string id;
    std::string name;
    bool is_default = false;

    friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

std::string device_id(std::string_view uid);
// The UID named by a device id, or nothing when the text is not one.
std::optional<std::string> parse_device_id(std::string_view text);

// Asks the sound system afresh on every call.
core::CoreResult<std::vector<InputDevice>> list_input_devices(os::AudioSystem& audio);

}  // namespace nv::audio
