/*
 * Turns the stored chords for a meeting, a note and a snippet into global shortcuts and carries
 * out their actions. Registration first clears the earlier shortcuts, then parses and registers
 * each chord that is set, with a callback that leads into handle. From there a press either starts
 * or stops a meeting, or shows the main window and emits an event naming a page. Chords that
 * cannot be used become sentences in the application state's shortcut_problems.
 */
#include "nv/app/shortcuts.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nv/app/app.hpp"
#include "nv/app/state.hpp"
#include "nv/app/tray.hpp"
#include "nv/core/log.hpp"
#include "nv/core/text.hpp"

namespace nv::app::shortcuts {

namespace {

constexpr std::string_view kTarget = "nolvane_lib::shortcuts";

// Changes the bytes A to Z alone, independent of the locale, so the bytes of non-ASCII characters
// pass through untouched.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// A stored chord text as a person reads it: the Win key by its desktop name, every other part
// as it is written.
std::string shown(std::string_view chord_text) {
    std::string text;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = chord_text.find('+', start);
        const std::string_view part =
            chord_text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        const auto key = core::Key::from_str(part);
        if (start > 0) text += '+';
        // Only a part that parses as the Win key is replaced by its label. A part that is no known
        // key is still shown, so a problem message can quote a faulty chord.
        text += key && *key == core::Key::win ? key->label() : std::string(part);
        if (plus == std::string_view::npos) return text;
        start = plus + 1;
    }
}

}  // namespace

// Rewrites a stored chord in the key names handed to the facility's parser: "ctrl + Win+n" gives
// "Control+Super+n". Parts are trimmed and compared in lower case, but an unmatched part keeps its
// own case. Nothing is validated here; empty parts stay empty, and rejecting them is left to
// parse.
std::string accelerator_text(std::string_view chord_text) {
    std::string accelerator;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = chord_text.find('+', start);
        const std::string_view part = core::trim(
            chord_text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        const std::string lower = ascii_lower(part);
        if (start > 0) accelerator += '+';
        if (lower == "ctrl") {
            accelerator += "Control";
        } else if (lower == "win" || lower == "cmd" || lower == "meta") {
            accelerator += "Super";
        } else {
            accelerator += part;
        }
        if (plus == std::string_view::npos) return accelerator;
        start = plus + 1;
    }
}

// Can be called again after the settings change, since it replaces both the registered shortcuts
// and the list of problems. An empty chord means that the action has no shortcut and is not a
// problem. One bad chord does not keep the others from being registered.
void register_all(App& app, const core::Shortcuts& shortcuts) {
    std::vector<std::string> problems;
    const std::shared_ptr<os::GlobalShortcuts> service = app.platform().shortcuts;
    if (!service) {
        // Without an X display there is nothing to register with.
        for (const std::string* chord : {&shortcuts.meeting, &shortcuts.note, &shortcuts.snippet}) {
            if (!chord->empty()) {
                problems.push_back(fmt::format("\"{}\" is not a usable shortcut (global shortcuts need an X display)",
                                               shown(*chord)));
            }
        }
        if (const auto state = app.state()) state->shortcut_problems.set(std::move(problems));
        return;
    }
    os::GlobalShortcuts& facility = *service;
    // Clearing comes first, or a chord kept from the last call could collide with its own new
    // registration. A failure is only logged and registration goes on.
    if (auto cleared = facility.unregister_all(); !cleared) {
        core::log(core::Level::Warn, kTarget, "cannot clear the old shortcuts", {{"error", cleared.error()}});
    }
    std::vector<os::Accelerator> taken;
    const std::array<std::pair<Action, const std::string*>, 3> entries{{
        {Action::Meeting, &shortcuts.meeting},
        {Action::Note, &shortcuts.note},
        {Action::Snippet, &shortcuts.snippet},
    }};
    for (const auto& [action, chord] : entries) {
        if (chord->empty()) continue;
        auto accelerator = facility.parse(accelerator_text(*chord));
        if (!accelerator) {
            problems.push_back(fmt::format("\"{}\" is not a usable shortcut ({})", shown(*chord), accelerator.error()));
            continue;
        }
        // Parsed accelerators are compared, not the texts, so "Ctrl+M" and "ctrl + M" can count as
        // the same shortcut. The earlier entry keeps the chord, in the order meeting, note,
        // snippet.
        if (std::find(taken.begin(), taken.end(), *accelerator) != taken.end()) {
            problems.push_back(
                fmt::format("{} is set for two different things; give each its own shortcut.", shown(*chord)));
            continue;
        }
        // Counted before registering, so that a later duplicate is caught even when this one fails.
        taken.push_back(*accelerator);
        auto registered = facility.register_shortcut(
            *accelerator, [&app, act = action](os::ShortcutState state) { handle(app, act, state); });
        if (!registered) {
            core::log(core::Level::Warn, kTarget, "cannot register a shortcut",
                      {{"error", registered.error()}, {"chord", *chord}});
            problems.push_back(
                fmt::format("{} is already used by another program. Pick a different shortcut.", shown(*chord)));
        }
    }
    // Set even when the list is empty, which removes the problems of an earlier call.
    if (const auto state = app.state()) state->shortcut_problems.set(std::move(problems));
}

void handle(App& app, Action action, os::ShortcutState state) {
    // Acting on the release too would stop a meeting that the same key press had just started.
    if (state == os::ShortcutState::Released) return;
    switch (action) {
        case Action::Meeting: {
            const auto shared = app.state();
            if (!shared) return;
            const bool in_meeting = shared->state.get() == core::DictationState::Meeting;
            // Both branches must have one type, so the lambda drops the value of a successful
            // start and passes on only its error.
            auto done = in_meeting ? shared->dictation.stop_meeting()
                                   : [&]() -> core::CoreResult<void> {
                                         auto started = shared->dictation.start_meeting("Meeting");
                                         if (!started) return core::fail(std::move(started).error());
                                         return {};
                                     }();
            if (!done) {
                core::log(core::Level::Warn, kTarget, "meeting shortcut failed", {{"error", done.error().display()}});
            }
            return;
        }
        case Action::Note: open_page(app, "notes", "new-note"); return;
        case Action::Snippet: open_page(app, "snippets", "new-snippet"); return;
    }
}

// The window is shown before the event is sent. For a new note the payload is
// {"page":"notes","intent":"new-note"}.
void open_page(App& app, std::string_view page, std::string_view intent) {
    show_main_window(app);
    nlohmann::ordered_json payload;
    payload["page"] = page;
    payload["intent"] = intent;
    if (auto sent = app.shell().emit("open-page", payload.dump()); !sent) {
        core::log(core::Level::Warn, kTarget, "cannot open the page", {{"error", sent.error()}});
    }
}

}  // namespace nv::app::shortcuts
