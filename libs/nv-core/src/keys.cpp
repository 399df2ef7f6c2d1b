/*
 * Turns hotkey text such as "ctrl+alt+f5" into a sorted set of keys and prints such sets again.
 * Chord::from_str cuts the text at each '+' and hands the pieces to Key::from_str, so one
 * unreadable piece fails the whole chord. Chord::insert keeps keys_ sorted and free of duplicates,
 * and contains needs that order for its binary search. Both printing functions walk the same
 * order, so their output does not depend on the order in which the keys were given.
 */
#include "nv/core/keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"

namespace nv::core {

namespace {

// Names must be in lower case here, because from_str compares them with lowered input. Several
// spellings may share a kind, but printing knows one form: "control" and "ctrl" both come back as
// "Ctrl".
constexpr std::array<std::pair<std::string_view, Key::Kind>, 13> kNames{{
    {"ctrl", Key::Kind::Ctrl},  {"control", Key::Kind::Ctrl}, {"shift", Key::Kind::Shift},
    {"alt", Key::Kind::Alt},    {"option", Key::Kind::Alt},   {"win", Key::Kind::Win},
    {"cmd", Key::Kind::Win},    {"command", Key::Kind::Win},  {"super", Key::Kind::Win},
    {"meta", Key::Kind::Win},   {"space", Key::Kind::Space},  {"esc", Key::Kind::Esc},
    {"escape", Key::Kind::Esc},
}};

// Changes only A to Z, whatever the locale; the bytes of multi-byte UTF-8 characters stay as they
// are.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The number after "f" in "f5" or "f05", when it is all digits and fits in 8 bits.
bool parse_function_number(std::string_view digits, unsigned& number) {
    if (digits.empty()) return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // The 8-bit target makes from_chars report a range error from "256" upwards, while "05" gives
    // 5.
    std::uint8_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return false;
    number = value;
    return true;
}

}  // namespace

CoreResult<Key> Key::from_str(std::string_view text) {
    const std::string_view trimmed = trim(text);
    const std::string lower = ascii_lower(trimmed);
    for (const auto& [name, kind] : kNames) {
        if (lower == name) return Key(kind);
    }
    // A lone "f" must skip this branch to be read as a letter below. "f0" and "f25" fail the range
    // check and, being longer than one character, end as unknown keys.
    if (lower.size() > 1 && lower.front() == 'f') {
        unsigned number = 0;
        if (parse_function_number(std::string_view(lower).substr(1), number) && number >= 1 &&
            number <= 24) {
            return Key::f(static_cast<std::uint8_t>(number));
        }
    }
    if (trimmed.size() == 1) {
        const char c = trimmed.front();
        // Letters are stored in upper case, so "a" and "A" give equal keys.
        if (c >= 'a' && c <= 'z') return Key::ch(static_cast<char32_t>(c - 'a' + 'A'));
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return Key::ch(static_cast<char32_t>(c));
    }
    return fail(CoreError::config(fmt::format("unknown key '{}'", trimmed)));
}

std::string Key::to_string() const {
    switch (kind_) {
        case Kind::Ctrl: return "Ctrl";
        case Kind::Shift: return "Shift";
        case Kind::Alt: return "Alt";
        case Kind::Win: return "Win";
        case Kind::Space: return "Space";
        case Kind::Esc: return "Esc";
        case Kind::Char: {
            std::string text;
            utf8::append(text, payload_);
            return text;
        }
        case Kind::F: return fmt::format("F{}", static_cast<unsigned>(payload_));
    }
    return {};
}

std::string Key::label() const { return kind_ == Kind::Win ? "Super" : to_string(); }

Chord::Chord(std::initializer_list<Key> keys) {
    for (const Key key : keys) insert(key);
}

CoreResult<Chord> Chord::from_str(std::string_view text) {
    Chord chord;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string_view piece =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        // An empty piece, as in "ctrl++a", "ctrl+" or an empty text, matches nothing in
        // Key::from_str and is refused as an unknown key.
        auto key = Key::from_str(piece);
        if (!key) return fail(std::move(key).error());
        chord.insert(*key);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (chord.empty()) return fail(CoreError::config("hotkey needs at least one key"));
    return chord;
}

Chord Chord::default_push_to_talk() { return Chord{Key::ctrl, Key::alt}; }

void Chord::insert(Key key) {
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (at == keys_.end() || *at != key) keys_.insert(at, key);
}

bool Chord::contains(Key key) const noexcept {
    return std::binary_search(keys_.begin(), keys_.end(), key);
}

std::string Chord::to_string() const {
    std::string text;
    for (const Key key : keys_) {
        if (!text.empty()) text += '+';
        text += key.to_string();
    }
    return text;
}

std::string Chord::label() const {
    std::string text;
    for (const Key key : keys_) {
        if (!text.empty()) text += '+';
        text += key.label();
    }
    return text;
}

}  // namespace nv::core
