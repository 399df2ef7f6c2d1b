/*
 * Checks the rules for keyboard chords at three levels: Shortcuts::check judges one parsed chord,
 * dictation_chord_problem judges the dictation chord itself, and sanitize applies parsing,
 * checking and duplicate detection to the three stored texts. All of them return an empty optional
 * when there is no problem and otherwise a sentence for the user, which is compared word for word.
 * The shortcut tests use the default push-to-talk chord as the one that must not be contained.
 */
#include <gtest/gtest.h>

#include "nv/core/settings.hpp"

namespace nv::core {
namespace {

const Chord kDictation = Chord::default_push_to_talk();

// The parse result is dereferenced without a test, so the text must be a chord that from_str
// accepts. Texts with unknown keys are tried through sanitize instead.
std::optional<std::string> check_text(std::string_view label, std::string_view text) {
    return Shortcuts::check(label, *Chord::from_str(text), kDictation);
}

TEST(ShortcutCheck, Rules) {
    const std::string comfort =
        " shortcut needs two modifier keys (for example Ctrl+Alt) plus one key, or one modifier plus a "
        "function key.";
    // Passing the modifier rule is not enough: Alt+F4 has one modifier and a function key but is
    // reserved, and Ctrl+Alt+M has two modifiers but includes the whole dictation chord. Messages
    // show the canonical spelling, so "shift+win+s" is reported as Shift+Super+S.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Ctrl+Shift+M", std::nullopt},
        {"Ctrl+F5", std::nullopt},
        {"Ctrl+Shift+F4", std::nullopt},
        {"Ctrl+Win+M", std::nullopt},
        {"Ctrl+Shift", "The meeting shortcut needs exactly one letter, number or function key besides the modifiers."},
        {"Ctrl+Shift+M+N", "The meeting shortcut needs exactly one letter, number or function key besides the modifiers."},
        {"Ctrl+Shift+Esc", "The meeting shortcut cannot use Esc."},
        {"Shift+F5", "The meeting" + comfort},
        {"Shift+M", "The meeting" + comfort},
        {"Ctrl+M", "The meeting" + comfort},
        {"Alt+Space", "The meeting" + comfort},
        {"Alt+F4", "Alt+F4 is already used by the desktop or most programs."},
        {"shift+win+s", "Shift+Super+S is already used by the desktop or most programs."},
        {"Ctrl+Win+D", "Ctrl+Super+D is already used by the desktop or most programs."},
        {"Ctrl+Alt+M", "Ctrl+Alt+M contains the dictation shortcut (Ctrl+Alt), so it would start dictating too. Pick another."},
        {"Ctrl+Shift+Alt+F2",
         "Ctrl+Shift+Alt+F2 contains the dictation shortcut (Ctrl+Alt), so it would start dictating too. Pick another."},
    };
    for (const auto& [text, problem] : cases) EXPECT_EQ(check_text("meeting", text), problem) << text;
}

// What counts is whether a key types text. F9, Esc or Shift+F5 type none and pass, but adding A to
// F5 is refused, and Shift does not help because it still types a character.
TEST(DictationChord, OneThatTypesTextWithoutCtrlAltOrSuperIsRefused) {
    const std::string rest =
        "types text, so it would start a dictation each time you type it: hold Ctrl, Alt or Super "
        "with it, or use an F key alone.";
    // "on its own" appears only when no modifier is held; with Shift the sentence continues
    // straight after the chord. Keys are listed in canonical order, so "F5+A" becomes A+F5.
    const std::string types = " on its own " + rest;
    const std::string shifted = " " + rest;
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"a", "A" + types},
        {"7", "7" + types},
        {"Space", "Space" + types},
        {"S+A", "A+S" + types},
        {"F5+A", "A+F5" + types},
        {"Ctrl+Alt", std::nullopt},
        {"Ctrl", std::nullopt},
        {"F9", std::nullopt},
        {"Esc", std::nullopt},
        {"Ctrl+A", std::nullopt},
        {"Shift+A", "Shift+A" + shifted},
        {"shift+7", "Shift+7" + shifted},
        {"Shift+Space", "Shift+Space" + shifted},
        {"Shift+F5+A", "Shift+A+F5" + shifted},
        {"Shift+F5", std::nullopt},
        {"Shift", std::nullopt},
        {"Ctrl+Shift+A", std::nullopt},
        {"Alt+Shift+Space", std::nullopt},
        {"Win+Space", std::nullopt},
    };
    for (const auto& [text, problem] : cases) EXPECT_EQ(dictation_chord_problem(*Chord::from_str(text)), problem) << text;
}

// sanitize edits the fields in place. White space around keys is dropped and modifiers are
// reordered, and a field of white space alone becomes empty, which means the shortcut is off.
TEST(ShortcutSanitize, RewritesValidFieldsToCanonicalText) {
    Shortcuts s;
    EXPECT_EQ(s.sanitize(kDictation), std::nullopt);
    EXPECT_EQ(s, Shortcuts{});

    s = {" shift + ctrl + m ", " \t ", "ctrl+F5"};
    EXPECT_EQ(s.sanitize(kDictation), std::nullopt);
    EXPECT_EQ(s, (Shortcuts{"Ctrl+Shift+M", "", "Ctrl+F5"}));

    s = {"", "", ""};  // off fields never count as the same
    EXPECT_EQ(s.sanitize(kDictation), std::nullopt);
}

TEST(ShortcutSanitize, StopsAtTheFirstProblem) {
    // The text cannot be parsed, so the message quotes what was stored, with the spaces removed.
    Shortcuts unknown{"Ctrl+Shift+M", "Ctrl+Shift+N", "Ctrl + Shift + Enter"};
    EXPECT_EQ(unknown.sanitize(kDictation),
              "The snippet shortcut \"Ctrl+Shift+Enter\" has a key Nolvane does not know.");

    // Fields are handled in the order meeting, note, snippet and compared after rewriting, which
    // is why different spellings of one chord count as the same.
    Shortcuts same{"Ctrl+Shift+M", "shift+ctrl+m", "Ctrl+Shift+S"};
    EXPECT_EQ(same.sanitize(kDictation), "The note and meeting shortcuts are the same (Ctrl+Shift+M). Give each its own.");

    Shortcuts overlapping{"Ctrl+Shift+M", "Ctrl+Alt+Shift+M", "Ctrl+Shift+S"};
    EXPECT_EQ(overlapping.sanitize(kDictation),
              "Ctrl+Shift+Alt+M contains the dictation shortcut (Ctrl+Alt), so it would start dictating too. Pick "
              "another.");

    // Earlier fields are already rewritten, the failing and later ones untouched.
    Shortcuts partial{"shift+ctrl+m", "Ctrl+Shift+Esc", " ctrl+shift+s "};
    // The spaces left in the third field show that work stopped at the second. A caller that needs
    // the old texts after a failure has to keep its own copy.
    EXPECT_EQ(partial.sanitize(kDictation), "The note shortcut cannot use Esc.");
    EXPECT_EQ(partial, (Shortcuts{"Ctrl+Shift+M", "Ctrl+Shift+Esc", " ctrl+shift+s "}));
}

}  // namespace
}  // namespace nv::core
