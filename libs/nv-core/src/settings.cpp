/*
 * Gives settings enums their stored words and judges keyboard shortcuts. dictation_chord_problem
 * looks at the dictation chord alone, while Shortcuts::check holds one other shortcut against a
 * fixed sequence of rules and against the dictation chord. Shortcuts::sanitize runs check on each
 * of its three texts, compares the accepted chords with one another and rewrites the texts in
 * place. An empty optional means no problem; a string is the message to show.
 */
#include "nv/core/settings.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "nv/core/text.hpp"

namespace nv::core {

// The words returned by the to_text functions are the ones the value tables in
// settings_document.cpp accept, so a change on one side needs the same change on the other.
std::string_view to_text(HotkeyMode mode) noexcept {
    return mode == HotkeyMode::Toggle ? "toggle" : "hold";
}

std::string_view to_text(Theme theme) noexcept {
    switch (theme) {
        case Theme::System: return "system";
        case Theme::Light: return "light";
        case Theme::Dark: return "dark";
    }
    return "system";
}

std::string_view to_text(Processing mode) noexcept {
    return mode == Processing::Hybrid ? "hybrid" : "local";
}

namespace {

constexpr std::string_view kComfortRule =
    "The {} shortcut needs two modifier keys (for example Ctrl+Alt) plus one key, or one "
    "modifier plus a function key.";

// Chords that the system or most programs already use.
const std::array<Chord, 5>& reserved_chords() {
    static const std::array<Chord, 5> chords{
        Chord{Key::alt, Key::f(4)},
        Chord{Key::ctrl, Key::f(4)},
        Chord{Key::win, Key::shift, Key::ch(U'S')},
        Chord{Key::ctrl, Key::win, Key::ch(U'D')},
        Chord{Key::ctrl, Key::win, Key::f(4)},
    };
    return chords;
}

}  // namespace

std::optional<std::string> dictation_chord_problem(const Chord& chord) {
    // Shift does not keep a key from typing: it types the capital or the symbol instead.
    const bool shift = chord.contains(Key::shift);
    const bool strong_modifier = chord.contains(Key::ctrl) || chord.contains(Key::alt) || chord.contains(Key::win);
    const bool types = std::any_of(chord.begin(), chord.end(), [](Key key) {
        return key.kind() == Key::Kind::Char || key.kind() == Key::Kind::Space;
    });
    // F9 alone passes because it types nothing, and Ctrl+A passes because of Ctrl; Space alone and
    // Shift+A are refused.
    if (strong_modifier || !types) return std::nullopt;
    return fmt::format(
        "{} {}types text, so it would start a dictation each time you type it: hold Ctrl, Alt or "
        "Super with it, or use an F key alone.",
        chord.label(), shift ? "" : "on its own ");
}

// The first broken rule decides the message, so the order of the tests matters.
std::optional<std::string> Shortcuts::check(std::string_view label, const Chord& chord,
                                            const Chord& dictation) {
    std::size_t modifiers = 0;
    std::size_t others = 0;
    std::optional<Key> main_key;
    for (const Key key : chord) {
        if (key.is_modifier()) {
            ++modifiers;
        } else {
            ++others;
            main_key = key;
        }
    }
    // Modifiers alone leave others at 0 and main_key empty, so this return must come before
    // main_key is dereferenced below.
    if (others != 1) {
        return fmt::format(
            "The {} shortcut needs exactly one letter, number or function key besides the "
            "modifiers.",
            label);
    }
    if (main_key->kind() == Key::Kind::Esc) {
        return fmt::format("The {} shortcut cannot use Esc.", label);
    }
    // Shift is left out on purpose: Shift+F5 stops here.
    const bool strong_modifier =
        chord.contains(Key::ctrl) || chord.contains(Key::alt) || chord.contains(Key::win);
    if (!strong_modifier) return fmt::format(fmt::runtime(kComfortRule), label);
    // Ctrl+K has one modifier and is refused, Ctrl+Shift+K has two and goes on, and Ctrl+F5 needs
    // only the one.
    if (main_key->kind() != Key::Kind::F && modifiers < 2) {
        return fmt::format(fmt::runtime(kComfortRule), label);
    }
    const auto& reserved = reserved_chords();
    if (std::find(reserved.begin(), reserved.end(), chord) != reserved.end()) {
        return fmt::format("{} is already used by the desktop or most programs.", chord.label());
    }
    // With dictation on Ctrl+Win, the chord Ctrl+Win+K is refused. The dictation chord must hold
    // at least one key, since all_of is true for an empty range.
    const bool covers_dictation = std::all_of(dictation.begin(), dictation.end(),
                                              [&](Key key) { return chord.contains(key); });
    if (covers_dictation) {
        return fmt::format(
            "{} contains the dictation shortcut ({}), so it would start dictating too. Pick "
            "another.",
            chord.label(), dictation.label());
    }
    return std::nullopt;
}

// Stops at the first problem. Fields handled before it are already rewritten, and the failing one
// and those after it keep their text.
std::optional<std::string> Shortcuts::sanitize(const Chord& dictation) {
    struct Accepted {
        std::string_view label;
        Chord chord;
    };
    std::vector<Accepted> accepted;
    const std::array<std::pair<std::string_view, std::string*>, 3> fields{{
        {"meeting", &meeting},
        {"note", &note},
        {"snippet", &snippet},
    }};
    for (const auto& [label, text] : fields) {
        const std::string compact = remove_whitespace(*text);
        // A blank text means no shortcut: it becomes empty and is not added to accepted, so two
        // blank fields do not clash.
        if (compact.empty()) {
            text->clear();
            continue;
        }
        auto chord = Chord::from_str(compact);
        if (!chord) {
            return fmt::format("The {} shortcut \"{}\" has a key Nolvane does not know.", label,
                               compact);
        }
        if (auto problem = check(label, *chord, dictation)) return problem;
        for (const Accepted& earlier : accepted) {
            // Parsed chords are compared, not the texts the user wrote.
            if (earlier.chord == *chord) {
                return fmt::format("The {} and {} shortcuts are the same ({}). Give each its own.",
                                   label, earlier.label, chord->label());
            }
        }
        *text = chord->to_string();
        accepted.push_back({label, *chord});
    }
    return std::nullopt;
}

}  // namespace nv::core
