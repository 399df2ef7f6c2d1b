/*
 * Turns device UIDs into host-prefixed ids and back, and lists the input-capable devices under
 * those ids, so an id taken from the list can later be parsed to find its device.
 */
#include "nv/audio/devices.hpp"

namespace nv::audio {

namespace {

constexpr std::string_view kHost = "coreaudio";

}  // namespace

std::string device_id(std::string_view uid) {
    std::string id(kHost);
    id += ':';
    id += uid;
    return id;
}

// Splits at the first colon only, so a UID may itself hold colons: "coreaudio:a:b" gives "a:b".
std::optional<std::string> parse_device_id(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(0, colon) != kHost) return std::nullopt;
    return std::string(text.substr(colon + 1));
}

core::CoreResult<std::vector<InputDevice>> list_input_devices(os::AudioSystem& audio) {
    std::optional<std::string> default_id;
    // A missing default is no error: the list is still built, with no entry marked.
    if (auto device = audio.default_input_device()) {
        if (auto uid = (*device)->uid()) default_id = device_id(*uid);
    }
    auto devices = audio.devices();
    if (!devices) return core::fail(core::CoreError::audio(std::move(devices).error()));

    std::vector<InputDevice> out;
    for (const auto& device : *devices) {
        if (!device->has_input()) continue;
        auto uid = device->uid();
        if (!uid) continue;
        InputDevice entry;
        entry.id = device_id(*uid);
        auto name = device->name();
        entry.name = name ? std::move(*name) : entry.id;
        entry.is_default = default_id && *default_id == entry.id;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace nv::audio
