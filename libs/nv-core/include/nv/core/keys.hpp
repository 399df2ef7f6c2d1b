#pragma once

// Keys of a global shortcut and the chord of keys that must be held together.

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/error.hpp"

namespace nv::core {

class Key {
public:
    enum class Kind : std::uint8_t { Ctrl, Shift, Alt, Win, Space, Esc, Char, F };

    constexpr Key(Kind kind) noexcept : kind_(kind) {}  // NOLINT: keys read well as Key::Kind::Ctrl
    static constexpr Key ch(char32_t c) noexcept { return Key(Kind::Char, c); }
    static constexpr Key f(std::uint8_t number) noexcept { return Key(Kind::F, number); }

    static const Key ctrl, shift, alt, win, space, esc;

    // Parses one key name ("ctrl", "Option", "f5", "m"); Config error "unknown key '…'".
    static CoreResult<Key> from_str(std::string_view text);

    constexpr Kind kind() const noexcept { return kind_; }
    // The character of a Char key or the number of an F key; 0 otherwise.
    constexpr char32_t payload() const noexcept { return payload_; }
    constexpr bool is_modifier() const noexcept { return kind_ <= Kind::Win; }

    std::string to_string() const;
    // The name a person reads: the text form, except that the Win key is Super, as the Linux
    // desktops call it. The text form stays what is stored.
    std::string label() const;

    // Variant first, then the character or the function-key number.
    friend constexpr auto operator<=>(const Key&, const Key&) noexcept = default;

private:
    constexpr Key(Kind kind, char32_t payload) noexcept : kind_(kind), payload_(payload) {}

    Kind kind_;
    char32_t payload_ = 0;
};

inline constexpr Key Key::ctrl{Key::Kind::Ctrl};
inline constexpr Key Key::shift{Key::Kind::Shift};
inline constexpr Key Key::alt{Key::Kind::Alt};
inline constexpr Key Key::win{Key::Kind::Win};
inline constexpr Key Key::space{Key::Kind::Space};
inline constexpr Key Key::esc{Key::Kind::Esc};

// An ordered set of distinct keys, kept sorted in key order.
class Chord {
public:
    Chord() = default;
    Chord(std::initializer_list<Key> keys);

    // Parses "Ctrl+Shift+M" in any order and case; Config error on an unknown or missing key.
    static CoreResult<Chord> from_str(std::string_view text);
    // Ctrl+Alt, the default dictation chord.
    static Chord default_push_to_talk();

    void insert(Key key);
    bool contains(Key key) const noexcept;
    std::size_t size() const noexcept { return keys_.size(); }
    bool empty() const noexcept { return keys_.empty(); }
    auto begin() const noexcept { return keys_.begin(); }
    auto end() const noexcept { return keys_.end(); }

    // Key names in key order joined by "+", e.g. "Ctrl+Shift+M".
    std::string to_string() const;
    // The keys' labels in key order joined by "+", e.g. "Ctrl+Super".
    std::string label() const;

    friend bool operator==(const Chord&, const Chord&) = default;

private:
    std::vector<Key> keys_;
};

}  // namespace nv::core
