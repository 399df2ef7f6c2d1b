#pragma once

// Global shortcuts: key combinations that reach the application whichever program has the
// keyboard focus. A shortcut is written as an accelerator text such as "Control+Shift+M":
// modifiers and one key joined by "+".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "nv/core/keys.hpp"
#include "nv/core/result.hpp"

namespace nv::os {

enum class ShortcutState : std::uint8_t { Pressed, Released };

// The modifiers of an accelerator, as bits.
inline constexpr std::uint8_t kModifierShift = 1;
inline constexpr std::uint8_t kModifierControl = 2;
inline constexpr std::uint8_t kModifierAlt = 4;
inline constexpr std::uint8_t kModifierSuper = 8;

// A parsed accelerator: its modifiers and its one other key (a letter, a digit, F1–F24, Space
// or Esc).
struct Accelerator {
    std::uint8_t modifiers = 0;
    core::Key key = core::Key::esc;

    // "Control+Shift+M": the modifiers in the order Control, Shift, Alt, Super, then the key.
    std::string text() const;

    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Reads an accelerator text: pieces split at "+" with blanks around them ignored, names in
// any letter case (Control or Ctrl; Shift; Alt or Option; Super, Win, Cmd, Command or Meta),
// exactly one key besides the modifiers. The reason when it is not one.
core::Result<Accelerator, std::string> parse_accelerator(std::string_view text);

class GlobalShortcuts {
public:
    // Receives the presses and releases of one shortcut, one at a time, on the service's own
    // thread for them; it may take its time (other shortcuts wait, registration does not).
    using Handler = std::function<void(ShortcutState)>;

    virtual ~GlobalShortcuts() = default;

    // The accelerator as this service can register it: parse_accelerator, and a key that the
    // keyboard has. The reason when it cannot.
    virtual core::Result<Accelerator, std::string> parse(std::string_view text) = 0;

    // Registers the shortcut for this application; the reason when it cannot (another program
    // holds it, or it is registered already).
    virtual core::Result<void, std::string> register_shortcut(const Accelerator& accelerator, Handler handler) = 0;

    // Removes every shortcut this application registered.
    virtual core::Result<void, std::string> unregister_all() = 0;
};

}  // namespace nv::os
