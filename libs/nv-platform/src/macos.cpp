/*
 * Composes the address of a privacy pane in the system settings, passes it to the handoffs, and
 * resets grants that the system reports as not in force. Each opening asks for the system version,
 * cuts it down to its major number and picks one of two pane identifiers by it; the anchor then
 * names the pane. No state is kept between calls.
 */
#include "nv/platform/macos.hpp"

#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"

namespace nv::platform::macos {

namespace {

constexpr std::string_view kLegacyPaneId = "com.apple.preference.security";
constexpr std::string_view kPaneId = "com.apple.settings.PrivacySecurity.extension";
// The settings application was rebuilt, with new pane identifiers, in this major version.
constexpr std::uint32_t kFirstSettingsVersion = 13;

std::string_view anchor(PrivacyPane pane) {
    switch (pane) {
        case PrivacyPane::Accessibility: return "Privacy_Accessibility";
        case PrivacyPane::InputMonitoring: return "Privacy_ListenEvent";
        case PrivacyPane::Microphone: return "Privacy_Microphone";
    }
    return "Privacy_Accessibility";
}

// Invalid bytes become U+FFFD, so that a stray byte cannot pass for part of a number.
std::string decode_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t c = 0;
        // The loop advances by what decode returns, so it needs a nonzero count for bad bytes too.
        at += core::utf8::decode(bytes, at, c);
        core::utf8::append(text, c);
    }
    return text;
}

// The major version in "12.7.4", or nothing when it is no unsigned 32-bit decimal number.
std::optional<std::uint32_t> major_version(std::string_view printed) {
    const std::string text = decode_lossy(printed);
    std::string_view version = core::trim(text);
    // Without a dot, find gives npos and substr keeps the whole text, so "11" reads as 11.
    version = version.substr(0, version.find('.'));
    std::uint32_t major = 0;
    const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), major);
    // from_chars stops at the first non-digit without an error, so the end test is what refuses
    // the "12 " cut from "12 .1".
    if (version.empty() || error != std::errc{} || end != version.data() + version.size()) return std::nullopt;
    return major;
}

std::string_view pane_identifier(os::Handoffs& handoffs) {
    const auto version = handoffs.system_version();
    if (!version) return kPaneId;
    const auto major = major_version(*version);
    // An unreadable version counts as a new system: 12 gives the legacy identifier, 13 or nothing
    // the current one.
    return major && *major < kFirstSettingsVersion ? kLegacyPaneId : kPaneId;
}

}  // namespace

void open_settings(PrivacyPane pane, os::Handoffs& handoffs) {
    const std::string address = fmt::format("x-apple.systempreferences:{}?{}", pane_identifier(handoffs), anchor(pane));
    handoffs.open_privacy_settings(pane, address);
}

void discard_stale_grants(std::string_view bundle_identifier, os::Accessibility& accessibility,
                          os::Handoffs& handoffs) {
    // Asked before the first reset, so that resetting ListenEvent cannot change the answer used
    // below.
    const bool trusted = accessibility.is_process_trusted();
    if (!accessibility.listen_event_access()) handoffs.reset_grant(os::PrivacyGrant::ListenEvent, bundle_identifier);
    if (!trusted) {
        handoffs.reset_grant(os::PrivacyGrant::Accessibility, bundle_identifier);
        handoffs.reset_grant(os::PrivacyGrant::PostEvent, bundle_identifier);
    }
}

}  // namespace nv::platform::macos
