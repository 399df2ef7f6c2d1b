#pragma once

// The script the shell puts into every page before the page's own scripts: the page's side of
// commands, events, window operations and drag regions (window.__nolvane), and the word that the
// page is drawn.

#include <string>
#include <string_view>

namespace nv::os::linux_shell {

// The script for a page of the window with this label.
std::string page_script(std::string_view label);

// The script that hands an event to a page's listeners; `payload_json` is a JSON value.
std::string event_script(std::string_view event, std::string_view payload_json);

// The body of an async function that does so and settles once every listener's promise has.
std::string awaited_event_function(std::string_view event, std::string_view payload_json);

}  // namespace nv::os::linux_shell
