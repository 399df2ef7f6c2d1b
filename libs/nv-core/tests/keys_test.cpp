/*
 * Pins how chord text is parsed, compared and printed. from_str splits at plus signs, trims each
 * piece, accepts aliases in either case and answers a chord or a Config error naming the first
 * piece it does not know. A chord prints its keys in Key's sort order whatever order they were
 * typed in, so to_string gives one stored spelling per chord, while label gives the shown one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nv/core/keys.hpp"

namespace nv::core {
namespace {

TEST(Chord, ParsesToTheCanonicalText) {
    // Aliases of one key merge: super and command are both Win, so the three pieces of that case
    // give two keys. F followed by digits is read as a number, which turns F05 into F5, while a
    // lone F is the letter.
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+Alt", "Ctrl+Alt"},
        {"alt+ctrl", "Ctrl+Alt"},
        {"Option + Control", "Ctrl+Alt"},
        {"control+ALT", "Ctrl+Alt"},
        {" alt + ctrl ", "Ctrl+Alt"},
        {"Win+Shift+S", "Shift+Win+S"},
        {"shift+ctrl+m", "Ctrl+Shift+M"},
        {"cmd+shift+k", "Shift+Win+K"},
        {"Meta+Space", "Win+Space"},
        {"super+command+escape", "Win+Esc"},
        {"F1", "F1"},
        {"f24", "F24"},
        {"F05", "F5"},
        {"F", "F"},
        {"f", "F"},
        {"a", "A"},
        {"7", "7"},
        {"Ctrl+ctrl", "Ctrl"},
        {"ctrl+Ctrl+alt", "Ctrl+Alt"},
        {"F2+M+Alt", "Alt+M+F2"},
        {"9+A+F10+F2+Esc+Space+Win+Alt+Shift+Ctrl", "Ctrl+Shift+Alt+Win+Space+Esc+9+A+F2+F10"},
        {"\xE2\x80\x83" "ctrl\xC2\xA0", "Ctrl"},  // Unicode blanks are trimmed too
    };
    for (const auto& [text, canonical] : cases) {
        const auto chord = Chord::from_str(text);
        ASSERT_TRUE(chord) << text << ": " << chord.error().display();
        EXPECT_EQ(chord->to_string(), canonical) << text;
    }
}

TEST(Chord, RefusesUnknownKeysNamingTheFirstBadPiece) {
    // Function keys run from F1 to F24. An empty piece counts as an unknown key, so a leading,
    // trailing or doubled plus sign is refused; the message quotes the trimmed piece in its typed
    // case.
    const std::pair<const char*, const char*> cases[] = {
        {"F0", "unknown key 'F0'"},
        {"F25", "unknown key 'F25'"},
        {"F300", "unknown key 'F300'"},
        {"f-1", "unknown key 'f-1'"},
        {"\xC3\xA9", "unknown key '\xC3\xA9'"},
        {"Enter", "unknown key 'Enter'"},
        {"Tab", "unknown key 'Tab'"},
        {"Return", "unknown key 'Return'"},
        {"Fn", "unknown key 'Fn'"},
        {"", "unknown key ''"},
        {"   ", "unknown key ''"},
        {"Ctrl+", "unknown key ''"},
        {"+Ctrl", "unknown key ''"},
        {"Ctrl++A", "unknown key ''"},
        {"Ctrl+Foo+Bar", "unknown key 'Foo'"},
        {"Ctrl+ Enter ", "unknown key 'Enter'"},
    };
    for (const auto& [text, message] : cases) {
        const auto chord = Chord::from_str(text);
        ASSERT_FALSE(chord) << text;
        EXPECT_EQ(chord.error().kind(), ErrorKind::Config);
        EXPECT_EQ(chord.error().message(), message) << text;
    }
    EXPECT_EQ(Chord::from_str("Enter").error().display(), "invalid setting: unknown key 'Enter'");
}

TEST(Chord, EqualityIgnoresOrderAndCase) {
    EXPECT_EQ(*Chord::from_str("Ctrl+Alt"), *Chord::from_str("alt+CONTROL"));
    EXPECT_EQ(Chord::default_push_to_talk().to_string(), "Ctrl+Alt");
    EXPECT_NE(*Chord::from_str("Ctrl+Alt"), *Chord::from_str("Ctrl+Alt+Shift"));
    EXPECT_TRUE(Chord::default_push_to_talk().contains(Key::alt));
    EXPECT_FALSE(Chord::default_push_to_talk().contains(Key::shift));
}

TEST(Chord, IsShownWithTheSuperKeyAndStoredWithWin) {
    const auto chord = *Chord::from_str("super+shift+ctrl+s");
    EXPECT_EQ(chord.label(), "Ctrl+Shift+Super+S");
    EXPECT_EQ(chord.to_string(), "Ctrl+Shift+Win+S");
    EXPECT_EQ(Chord::default_push_to_talk().label(), "Ctrl+Alt");
}

TEST(Key, OrdersByKindThenPayload) {
    // Modifiers come first, then Space and Esc, then characters by code point, which puts digits
    // before letters, and last function keys by number: F2 before F10, where sorting the texts
    // would swap them.
    std::vector<Key> keys{Key::f(10), Key::ch(U'A'), Key::f(2), Key::esc, Key::ch(U'9'), Key::space,
                          Key::ch(U'0'), Key::win, Key::ch(U'Z'), Key::alt, Key::shift, Key::ctrl};
    std::sort(keys.begin(), keys.end());
    std::string order;
    for (const Key key : keys) order += key.to_string() + " ";
    EXPECT_EQ(order, "Ctrl Shift Alt Win Space Esc 0 9 A Z F2 F10 ");
    EXPECT_TRUE(Key::win.is_modifier());
    EXPECT_FALSE(Key::space.is_modifier());
}

}  // namespace
}  // namespace nv::core
