/*
 * Drives a ChordTracker through short text scripts and checks its answer after every key step. A
 * table of named scripts is run one by one, each on a new tracker, so no held key or block carries
 * over. Steps starting with a sign feed a key and compare both swallow and event; the others
 * change the chord, the dictation flag or check the state.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "nv/hotkey/tracker.hpp"

namespace nv::hotkey {
namespace {

using core::Chord;
using core::HotkeyEvent;
using core::Key;

// One script step:
//   "+Key" / "-Key"        the key goes down / up, expecting no event and no swallow;
//   "+Key:P!"              ... expecting Pressed (P), Released (R) or Cancel (C), "!" = swallowed;
//   "=idle" / "=active" / "=blocked"   the tracker's state now;
//   "chord:Ctrl+Shift"     the watched chord changes;
//   "dictating" / "idle-worker"   a dictation starts / ends recording or waiting.
void run_script(std::string_view chord_text, const std::vector<std::string>& steps) {
    ChordTracker tracker(Chord::from_str(chord_text).value());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string& step = steps[i];
        // Added to any failure in this step, since all steps share the same few checks.
        SCOPED_TRACE("step " + std::to_string(i) + " \"" + step + "\" of chord " + std::string(chord_text));
        if (step.starts_with("chord:")) {
            tracker.change_chord(Chord::from_str(step.substr(6)).value());
            continue;
        }
        // These words are handled before the key steps, where whatever does not start with "+"
        // would be read as a release.
        if (step == "dictating" || step == "idle-worker") {
            tracker.set_dictating(step == "dictating");
            continue;
        }
        if (step.front() == '=') {
            const std::string expected = step.substr(1);
            // "both" is a name that no script expects, so a tracker active and blocked at once
            // fails whichever state was asked for.
            const std::string actual = tracker.active()    ? (tracker.blocked() ? "both" : "active")
                                       : tracker.blocked() ? "blocked"
                                                           : "idle";
            EXPECT_EQ(actual, expected);
            continue;
        }
        const bool pressed = step.front() == '+';
        const auto colon = step.find(':');
        // Cuts the key's name out between the sign and the colon: in "+Space:P!" the colon is at
        // 6, so 5 characters from 1 give "Space". Without a colon the name runs to the end. An
        // unknown name makes value() fail the test.
        const Key key = Key::from_str(step.substr(1, colon == std::string::npos ? std::string::npos : colon - 1)).value();
        // Starts as no event and no swallow, so a step without a colon checks that the tracker
        // stays silent.
        KeyOutcome expected;
        if (colon != std::string::npos) {
            for (const char c : step.substr(colon + 1)) {
                if (c == '!') expected.swallow = true;
                if (c == 'P') expected.event = HotkeyEvent::Pressed;
                if (c == 'R') expected.event = HotkeyEvent::Released;
                if (c == 'C') expected.event = HotkeyEvent::Cancel;
            }
        }
        const KeyOutcome actual = tracker.on_key(key, pressed);
        // The script goes on after a mismatch, so later failures may merely follow from the first
        // one.
        EXPECT_EQ(actual.swallow, expected.swallow);
        EXPECT_EQ(actual.event, expected.event);
    }
}

struct Script {
    const char* name;
    const char* chord;
    std::vector<std::string> steps;
};

TEST(ChordTracker, FollowsTheScripts) {
    // Two cases are easy to misread. With B held first, Ctrl+Alt+Space makes four held keys
    // against three in the chord; after B is let go a repeated Space still does nothing, as only a
    // new press can fire, so Space must go up and down again. After a cancel by M, pressing Space
    // again is dead too, because Alt and Ctrl were never let go; the block ends with the last
    // chord key up.
    const std::vector<Script> scripts = {
        {"hold, auto-repeat and release", "Ctrl+Alt+Space",
         {"+Ctrl", "+Alt", "=idle", "+Space:P!", "=active", "+Space:!", "+Space:!", "-Space:R!", "=idle",
          "-Alt", "-Ctrl", "=idle"}},
        {"a modifier chord is never swallowed", "Ctrl+Alt",
         {"+Ctrl", "+Alt:P", "+Ctrl", "+Alt", "-Alt:R", "-Ctrl", "+Ctrl", "+Alt:P", "-Ctrl:R"}},
        {"releasing a modifier first ends the chord; the Space up then passes", "Ctrl+Alt+Space",
         {"+Ctrl", "+Alt", "+Space:P!", "-Ctrl:R", "=idle", "-Space", "-Alt"}},
        {"another key cancels; dead until every chord key is up", "Ctrl+Alt+Space",
         {"+Ctrl", "+Alt", "+Space:P!", "+M:C", "=blocked", "-M", "-Space", "=blocked", "+Space",
          "-Space", "-Alt", "=blocked", "-Ctrl", "=idle", "+Ctrl", "+Alt", "+Space:P!"}},
        {"Esc cancels and is swallowed; its release passes", "Ctrl+Alt+Space",
         {"+Ctrl", "+Alt", "+Space:P!", "+Esc:C!", "-Esc", "=blocked"}},
        {"Esc inside the chord is the chord's own key", "Ctrl+Esc",
         {"+Ctrl", "+Esc:P!", "+Esc:!", "-Esc:R!"}},
        {"without a dictation Esc is like any other key", "Ctrl+Alt",
         {"+Esc", "-Esc", "dictating", "idle-worker", "+Esc", "=idle", "-Esc", "+Ctrl", "+Alt:P"}},
        {"a dictation that records with the chord let go (toggle mode) or waits: Esc cancels it, once per "
         "press, and reaches the application",
         "Ctrl+Alt",
         {"+Ctrl", "+Alt:P", "-Alt:R", "-Ctrl", "dictating", "+Esc:C", "+Esc", "=idle", "-Esc", "+Esc:C", "-Esc",
          "+Ctrl", "+Alt:P"}},
        {"while dictating, Esc inside the chord is still the chord's own key", "Ctrl+Esc",
         {"dictating", "+Esc", "-Esc", "+Ctrl", "+Esc:P!", "-Esc:R!", "+Esc:P!"}},
        {"any order of pressing works", "Ctrl+Alt+Space", {"+Space", "+Ctrl", "+Alt:P", "=active", "-Space:R!"}},
        {"a key held before the chord keeps it from firing", "Ctrl+Alt+Space",
         {"+B", "+Ctrl", "+Alt", "+Space", "=idle", "-B", "+Space", "=idle", "-Space", "+Space:P!"}},
        {"a key outside the chord going up changes nothing", "Ctrl+Alt",
         {"+B", "+Ctrl", "+Alt", "-B", "=idle", "-Alt", "+Alt:P", "-B", "=active"}},
        {"a release never pressed is harmless", "Ctrl+Alt", {"-A", "-Ctrl", "=idle", "+Ctrl", "+Alt:P"}},
        {"a chord change with keys held blocks the new chord", "Ctrl+Alt",
         {"+Ctrl", "+Alt:P", "chord:Ctrl+Shift", "=blocked", "+Shift", "=blocked", "-Alt", "=blocked",
          "-Shift", "=blocked", "-Ctrl", "=idle", "+Ctrl", "+Shift:P"}},
        {"a chord change with nothing held is idle at once", "Ctrl+Alt",
         {"chord:Ctrl+Shift", "=idle", "+Ctrl", "+Shift:P"}},
        {"releases while blocked clear it even with no chord key ever held", "Ctrl+Alt",
         {"+B", "chord:Ctrl+Shift", "=blocked", "-B", "=idle"}},
    };
    for (const auto& script : scripts) {
        // Puts the script's name above the step's own trace in a failure.
        SCOPED_TRACE(script.name);
        run_script(script.chord, script.steps);
    }
}

}  // namespace
}  // namespace nv::hotkey
