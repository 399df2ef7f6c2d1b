/*
 * Loads, checks and applies the user's settings. apply validates a record, saves it, puts it in
 * force in memory, and then passes the differences to dictation, the cloud plan, the hotkey, the
 * shortcuts and autostart before announcing it to the pages. apply and capture_shortcuts take the
 * same settings_change lock, so a capture cannot begin or end halfway through a change. load
 * handles settings that cannot be read by keeping their text in a file, once for each distinct
 * text.
 */
#include "nv/app/settings_service.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "nv/app/app.hpp"
#include "nv/app/cloud_service.hpp"
#include "nv/app/new_file.hpp"
#include "nv/app/shortcuts.hpp"
#include "nv/app/state.hpp"
#include "nv/core/log.hpp"
#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"
#include "nv/store/store.hpp"

namespace nv::app::settings_service {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "nolvane_lib::settings_service";
constexpr std::string_view kNeedsHttps = "the service address must start with https://";
constexpr std::string_view kNoHost = "the service address has no host name";
constexpr std::string_view kPlainHttp =
    "use https:// for a service on the internet; http:// is only allowed on this computer or your own network";

// Changes only A to Z, whatever the locale, so the bytes of other UTF-8 characters pass through
// untouched.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// Keeps empty parts: "a..b" gives three, and an empty host gives a single empty one. The views
// point into `host`.
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = host.find('.');
        parts.push_back(host.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        host.remove_prefix(dot + 1);
    }
}

// A decimal number from 0 to 255.
std::optional<unsigned> octet(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so a long run of digits ends early and cannot overflow.
        if (value > 255) return std::nullopt;
    }
    return value;
}

// Hosts that plain http may reach: this computer and the user's own network.
bool local_host(std::string_view host) {
    // Compares in lower case, so the caller lowers the host first.
    if (host == "localhost") return true;
    const auto parts = split_dots(host);
    // Needs a name before the suffix: "nas.local" passes here, a bare "local" does not.
    if (parts.size() > 1 && (parts.back() == "lan" || parts.back() == "local")) return true;
    std::vector<unsigned> numbers;
    for (const auto part : parts) {
        const auto number = octet(part);
        // One part that is not a number settles it, so "10.example.com" is refused although it
        // starts with 10.
        if (!number) return false;
        numbers.push_back(*number);
    }
    if (numbers.empty()) return false;
    const unsigned first = numbers.front();
    if (first == 10 || first == 127) return true;
    if (numbers.size() < 2) return false;
    return (first == 172 && numbers[1] >= 16 && numbers[1] <= 31) || (first == 192 && numbers[1] == 168);
}

// Written as an exclusion, so a kind added later counts as speech until it is listed here.
bool is_speech(asr::ModelKind kind) { return kind != asr::ModelKind::Llm && kind != asr::ModelKind::Speaker; }

void announce(App& app, const core::Settings& settings) {
    show_theme(app, settings.theme);
    if (auto sent = app.shell().emit("settings-changed", settings.serialize()); !sent) {
        core::log(core::Level::Warn, kTarget, "cannot announce settings change", {{"error", sent.error()}});
    }
}

constexpr std::string_view kCopyPrefix = "unreadable-settings-";
constexpr std::string_view kCopyExtension = "txt";

// A copy of exactly this text that an earlier start kept.
std::optional<fs::path> earlier_copy(const fs::path& folder, std::string_view text) {
    // The error_code forms keep a missing or unreadable folder from throwing; the loop just ends
    // and no copy is found.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kCopyPrefix) || !name.ends_with(fmt::format(".{}", kCopyExtension))) continue;
        std::error_code size_error;
        // The cheap size comparison comes first, so only files of the same length are read.
        if (!it->is_regular_file(size_error) || it->file_size(size_error) != text.size() || size_error) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string kept(text.size(), '\0');
        if (in.read(kept.data(), static_cast<std::streamsize>(kept.size())) && kept == text) return it->path();
    }
    return std::nullopt;
}

std::string copy_name(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{}{:%Y-%m-%d-%H%M%S}", kCopyPrefix, utc);
}

}  // namespace

core::CoreResult<Loaded> load(store::Store& store, const fs::path& folder, std::chrono::system_clock::time_point now) {
    auto stored = store.read_settings();
    if (!stored) return core::fail(std::move(stored).error());
    // Only the settings member is moved out; `stored->unreadable` is still used below.
    Loaded loaded{std::move(stored->settings), std::nullopt};
    if (!stored->unreadable) return loaded;

    const std::string& text = stored->unreadable->text;
    if (auto earlier = earlier_copy(folder, text)) {
        // The user heard of this text when it was kept; until a save replaces it, nothing is new.
        core::log(core::Level::Info, kTarget, "unreadable settings kept already", {{"file", earlier->string()}});
        return loaded;
    }
    // Exactly one of the two empty fields is filled below: the copy's path, or the reason it could
    // not be written.
    SettingsReset reset{stored->unreadable->error, std::nullopt, std::nullopt};
    if (auto kept = new_file::write(folder, copy_name(now), kCopyExtension, text)) {
        core::log(core::Level::Warn, kTarget, "unreadable settings kept", {{"file", kept->string()}});
        reset.copy = std::move(*kept);
    } else {
        core::log(core::Level::Error, kTarget, "cannot keep the unreadable settings", {{"error", kept.error()}});
        reset.copy_error = std::move(kept).error();
    }
    loaded.reset = std::move(reset);
    return loaded;
}

// Returns the address trimmed and without trailing slashes, or a message for the user. https may
// name any host; http goes through local_host.
core::Result<std::string, std::string> service_address(std::string_view text) {
    std::string_view address = core::trim(text);
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    const bool https = address.starts_with("https://");
    const bool http = address.starts_with("http://");
    if (core::utf8::count_scalars(address) < 7 || !(https || http)) return core::fail(std::string(kNeedsHttps));
    if (https) {
        if (address.substr(8).starts_with('/')) return core::fail(std::string(kNoHost));
        return std::string(address);
    }
    std::string_view host = address.substr(7);
    host = host.substr(0, host.find('/'));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    if (!local_host(ascii_lower(host))) return core::fail(std::string(kPlainHttp));
    return std::string(address);
}

// Works on its own copy and returns it tidied. The first problem ends the check with an error,
// whereas numbers out of range are quietly corrected.
core::Result<core::Settings, CommandError> validate(core::Settings settings, const asr::Catalog& catalog) {
    const asr::ModelEntry* speech = catalog.get(settings.model_id);
    if (!speech || !is_speech(speech->kind)) {
        return core::fail(CommandError("'" + settings.model_id + "' is not a speech model"));
    }
    const asr::ModelEntry* writing = catalog.get(settings.writing_model_id);
    if (!writing || writing->kind != asr::ModelKind::Llm) {
        return core::fail(CommandError("'" + settings.writing_model_id + "' is not a writing model"));
    }

    auto address = service_address(settings.cloud.base_url);
    if (!address) return core::fail(CommandError(std::move(address).error()));
    settings.cloud.base_url = std::move(*address);

    settings.cloud.asr_model = std::string(core::trim(settings.cloud.asr_model));
    settings.cloud.llm_model = std::string(core::trim(settings.cloud.llm_model));
    if (settings.cloud.asr_model.empty() || settings.cloud.llm_model.empty()) {
        return core::fail(CommandError("the online model names cannot be empty"));
    }

    // Trimmed and lowered, so " DE " becomes "de"; a blank entry becomes no language at all.
    if (settings.language) {
        std::string language = ascii_lower(core::trim(*settings.language));
        settings.language = language.empty() ? std::nullopt : std::optional(std::move(language));
    }

    // The dictation chord is checked first because the shortcuts are then checked against it.
    if (auto problem = core::dictation_chord_problem(settings.hotkey)) return core::fail(CommandError(std::move(*problem)));
    if (auto problem = settings.shortcuts.sanitize(settings.hotkey)) return core::fail(CommandError(std::move(*problem)));

    // Pulled into range instead of refused: 50 ms becomes 100, and 4000 s of recording becomes
    // 1800. The idle time has only an upper limit, one day, so 0 stays 0.
    settings.min_recording_ms = std::clamp<std::uint64_t>(settings.min_recording_ms, 100, 2000);
    settings.max_recording_secs = std::clamp<std::uint64_t>(settings.max_recording_secs, 5, 1800);
    settings.model_idle_unload_secs = std::min<std::uint64_t>(settings.model_idle_unload_secs, 86400);
    return settings;
}

namespace {

// A chord nobody presses: the dictation chord while a page records a new shortcut.
const core::Chord& capture_chord() {
    static const core::Chord chord{core::Key::ctrl, core::Key::shift, core::Key::alt, core::Key::f(24)};
    return chord;
}

}  // namespace

void show_theme(App& app, core::Theme theme) {
    // Anything other than light or dark follows the system.
    app.shell().set_color_scheme(theme == core::Theme::Light  ? os::ColorScheme::light
                                 : theme == core::Theme::Dark ? os::ColorScheme::dark
                                                              : os::ColorScheme::system);
}

// Reads the capture flag, which capture_shortcuts changes while holding settings_change.
core::Chord chord_in_force(const AppState& state) {
    return state.capturing_shortcut ? capture_chord() : state.settings.get().hotkey;
}

core::Result<core::Settings, CommandError> apply(App& app, AppState& state, core::Settings settings) {
    // Validation needs no lock, as it works on the passed record and the catalog.
    auto validated = validate(std::move(settings), state.catalog);
    if (!validated) return validated;
    core::Settings record = std::move(*validated);

    const std::lock_guard change(state.settings_change);
    const core::Settings old = state.settings.get();
    // An unchanged record is neither saved nor announced.
    if (record == old) return record;

    // Saving comes before the change in memory, so a failed save leaves the old settings in force.
    if (auto saved = state.store->save_settings(record); !saved) return core::fail(CommandError::from(saved.error()));
    state.settings.set(record);

    // The record is in force from here on: a step that fails still lets the pages know it.
    const auto stop_with = [&](const core::CoreError& error) -> core::Result<core::Settings, CommandError> {
        announce(app, record);
        return core::fail(CommandError::from(error));
    };

    // Dictation gets the new record before warm_up is called further down, so the warm-up works
    // with the new model and language.
    if (auto handed = state.dictation.update_settings(record); !handed) return stop_with(handed.error());

    if (record.processing != old.processing || record.cloud != old.cloud) state.refresh_cloud_plan();

    // While a shortcut is being recorded the chords stay paused; the capture's end puts these in force.
    if (record.hotkey != old.hotkey && !state.capturing_shortcut) {
        auto set = state.hotkey.with([&](std::optional<hotkey::MacHotkey>& hotkey) -> core::CoreResult<void> {
            // With no hotkey present there is nothing to change, and that counts as success.
            if (!hotkey) return {};
            return hotkey->set_chord(record.hotkey);
        });
        if (!set) return stop_with(set.error());
    }

    if (record.shortcuts != old.shortcuts && !state.capturing_shortcut) shortcuts::register_all(app, record.shortcuts);

    if (record.model_id != old.model_id || record.language != old.language) {
        if (auto warming = state.dictation.warm_up(); !warming) return stop_with(warming.error());
    }

    if (record.start_with_windows != old.start_with_windows) {
        os::Autostart& autostart = *app.platform().autostart;
        auto changed = record.start_with_windows ? autostart.enable() : autostart.disable();
        if (!changed) {
            // Only logged: the setting stays saved, and the pages are still told of the new
            // record.
            core::log(core::Level::Warn, kTarget, "cannot change start-with-Windows", {{"error", changed.error()}});
        }
    }

    announce(app, record);
    return record;
}

// Pauses the app's shortcuts and swaps the dictation chord while a page records a new one, then
// brings both back.
void capture_shortcuts(App& app, AppState& state, bool active) {
    const std::lock_guard change(state.settings_change);
    // Must be set before chord_in_force is called below, which chooses the chord by this flag.
    state.capturing_shortcut = active;
    if (active) {
        const auto& service = app.platform().shortcuts;
        // Without a shortcut service an empty success stands in, so nothing is logged.
        if (auto cleared = service ? service->unregister_all() : core::Result<void, std::string>(); !cleared) {
            core::log(core::Level::Warn, kTarget, "cannot pause the shortcuts", {{"error", cleared.error()}});
        }
    } else {
        // Uses the current settings, not those from the start of the capture, because apply skips
        // registration while the flag is set.
        shortcuts::register_all(app, state.settings.get().shortcuts);
    }
    const core::Chord chord = chord_in_force(state);
    state.hotkey.with([&](std::optional<hotkey::MacHotkey>& hotkey) {
        // The hotkey takes any chord.
        if (hotkey) (void)hotkey->set_chord(chord);
    });
}

}  // namespace nv::app::settings_service
