#pragma once

// The three extra global shortcuts of the settings: meeting (starts or stops a meeting), note
// (the Notes page with a new note) and snippet (the Snippets page ready for a new snippet).

#include <string>
#include <string_view>

#include "nv/core/settings.hpp"
#include "nv/os/global_shortcuts.hpp"

namespace nv::app {
class App;
}

namespace nv::app::shortcuts {

enum class Action { Meeting, Note, Snippet };

// The accelerator text of a chord text: "Ctrl+Shift+M" → "Control+Shift+M",
// "Win+Alt+N" → "Super+Alt+N".
std::string accelerator_text(std::string_view chord_text);

// Registers the shortcuts afresh: every earlier registration goes, then each one that is on is
// registered. Never fails: the reasons why some could not be registered become the state's
// shortcut problems, sentences for the user.
void register_all(App& app, const core::Shortcuts& shortcuts);

// What a shortcut does on one of its events (only a press acts).
void handle(App& app, Action action, os::ShortcutState state);

// Shows and focuses the main window, then tells the pages which page to open and why.
void open_page(App& app, std::string_view page, std::string_view intent);

}  // namespace nv::app::shortcuts
