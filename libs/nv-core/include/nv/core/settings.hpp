#pragma once

// The one record of everything the user can set, its defaults, its JSON document and the
// rules for the extra global shortcuts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "nv/core/keys.hpp"
#include "nv/core/result.hpp"

namespace nv::core {

enum class HotkeyMode : std::uint8_t { Hold, Toggle };
enum class Theme : std::uint8_t { System, Light, Dark };
enum class Processing : std::uint8_t { Local, Hybrid };

std::string_view to_text(HotkeyMode mode) noexcept;   // "hold", "toggle"
std::string_view to_text(Theme theme) noexcept;       // "system", "light", "dark"
std::string_view to_text(Processing mode) noexcept;   // "local", "hybrid"

struct CleanupOptions {
    bool remove_fillers = true;
    bool auto_capitalize = true;
    bool spoken_punctuation = true;
    bool trailing_space = false;

    friend bool operator==(const CleanupOptions&, const CleanupOptions&) = default;
};

inline constexpr std::string_view kDefaultCloudBaseUrl = "https://api.openai.com/v1";

struct CloudSettings {
    std::string base_url{kDefaultCloudBaseUrl};
    std::string asr_model = "whisper-1";
    std::string llm_model = "gpt-4o-mini";
    bool send_dictionary_hints = false;
    bool summaries = false;

    friend bool operator==(const CloudSettings&, const CloudSettings&) = default;
};

// The three extra global shortcuts as chord texts; an empty text means that shortcut is off.
struct Shortcuts {
    std::string meeting = "Ctrl+Shift+M";
    std::string note = "Ctrl+Shift+N";
    std::string snippet = "Ctrl+Shift+S";

    // Judges one parsed shortcut against the comfort rules, the reserved chords and the
    // dictation chord; nothing when it passes, otherwise a sentence for the user.
    static std::optional<std::string> check(std::string_view label, const Chord& chord,
                                            const Chord& dictation);

    // Checks the three fields in the order meeting, note, snippet and rewrites each one that is
    // set into its canonical text. Stops at the first problem and returns its sentence; fields
    // already handled keep their rewritten text, the rest are untouched.
    std::optional<std::string> sanitize(const Chord& dictation);

    friend bool operator==(const Shortcuts&, const Shortcuts&) = default;
};

// Why a chord cannot start dictation: without Ctrl, Alt or Super, a letter, a digit or Space
// types text (Shift only changes what it types), so it would start a dictation each time the
// user types it, wherever that is, and take the keys typed after it. Nothing when the chord can
// start dictation.
std::optional<std::string> dictation_chord_problem(const Chord& chord);

struct Settings {
    Chord hotkey = Chord::default_push_to_talk();
    HotkeyMode hotkey_mode = HotkeyMode::Hold;
    std::optional<std::string> input_device;
    std::optional<std::string> meeting_device;
    bool meeting_computer_audio = true;
    bool meeting_detect = true;
    bool meeting_auto_start = false;
    std::optional<std::string> language = std::string("en");
    std::string model_id = "moonshine-base-en-int8";
    std::string writing_model_id = "qwen2.5-1.5b-instruct-q4";
    CleanupOptions cleanup;
    bool history_enabled = true;
    std::uint64_t model_idle_unload_secs = 1800;
    std::uint64_t min_recording_ms = 300;
    std::uint64_t max_recording_secs = 600;
    Theme theme = Theme::System;
    bool start_with_windows = false;
    bool show_overlay = true;
    bool onboarding_done = false;
    bool live_transcribe = true;
    bool boost_quiet_speech = true;
    Processing processing = Processing::Local;
    CloudSettings cloud;
    Shortcuts shortcuts;

    // The compact document: every member, in declaration order, no whitespace.
    std::string serialize() const;
    // Reads the stored text; errors carry " at line {} column {}".
    static Result<Settings, std::string> deserialize(std::string_view text);
    // Reads an already parsed value (the pages' save argument); errors carry no position.
    static Result<Settings, std::string> from_value(const nlohmann::json& value);

    friend bool operator==(const Settings&, const Settings&) = default;
};

// A phrase as the recogniser hears it and the spelling that replaces it.
struct DictionaryEntry {
    std::string heard;
    std::string written;

    // {"heard":…,"written":…}
    std::string to_json() const;
    static Result<DictionaryEntry, std::string> from_value(const nlohmann::json& value);

    friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

// A spoken trigger phrase and the text that replaces it.
struct Snippet {
    std::string trigger;
    std::string body;

    // {"trigger":…,"body":…}
    std::string to_json() const;
    static Result<Snippet, std::string> from_value(const nlohmann::json& value);

    friend bool operator==(const Snippet&, const Snippet&) = default;
};

}  // namespace nv::core
