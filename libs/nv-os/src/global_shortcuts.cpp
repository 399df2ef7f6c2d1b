/*
 * Converts a shortcut between its text and a set of modifier bits plus one main key. Parsing
 * leaves the spelling to the chord reader, then sorts the keys it returns into those two parts.
 */
#include "nv/os/global_shortcuts.hpp"

#include <optional>

namespace nv::os {

std::string Accelerator::text() const {
    std::string out;
    const auto add = [&](std::uint8_t bit, std::string_view name) {
        if (!(modifiers & bit)) return;
        out += name;
        out += '+';
    };
    // The order of these calls fixes the text: Shift and Control held together give
    // "Control+Shift+" before the key, in whatever order they were parsed.
    add(kModifierControl, "Control");
    add(kModifierShift, "Shift");
    add(kModifierAlt, "Alt");
    add(kModifierSuper, "Super");
    return out + key.to_string();
}

core::Result<Accelerator, std::string> parse_accelerator(std::string_view text) {
    // The chord reader knows every name an accelerator uses.
    auto chord = core::Chord::from_str(text);
    if (!chord) return core::fail(chord.error().message());
    Accelerator accelerator;
    std::optional<core::Key> key;
    for (const core::Key k : *chord) {
        switch (k.kind()) {
            case core::Key::Kind::Ctrl: accelerator.modifiers |= kModifierControl; break;
            case core::Key::Kind::Shift: accelerator.modifiers |= kModifierShift; break;
            case core::Key::Kind::Alt: accelerator.modifiers |= kModifierAlt; break;
            case core::Key::Kind::Win: accelerator.modifiers |= kModifierSuper; break;
            default:
                // "Control+A" passes; a second key that is no modifier ends the parse here.
                if (key) return core::fail(std::string("more than one key besides the modifiers"));
                key = k;
        }
    }
    if (!key) return core::fail(std::string("no key besides the modifiers"));
    accelerator.key = *key;
    return accelerator;
}

}  // namespace nv::os
