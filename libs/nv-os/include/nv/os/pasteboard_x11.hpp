#pragma once

// The CLIPBOARD selection of an X11 display as the general pasteboard (in nv::os-linux), and
// the PRIMARY selection (the text last selected, which some terminals paste) as a second one.
//
// Types are X selection targets. Reading asks the selection's owner for its TARGETS, in its
// order, and for the data of one target; the protocol's own targets (TARGETS, TIMESTAMP,
// MULTIPLE, ...) are not contents and are left out. What is written is served by a selection
// owner of our own, on a thread of its own ("nv-clipboard", "nv-primary"), until another program takes the
// selection or the pasteboard is dropped; large data goes in increments. Data written back
// under a target it was read from keeps the owner's property type and format.
//
// Plain text ("public.utf8-plain-text") is offered as UTF8_STRING, TEXT and
// text/plain;charset=utf-8. The pasteboard markers by which clipboard-history tools skip an
// entry ("org.nspasteboard." types) become the target x-kde-passwordManagerHint with the data
// "secret", the hint by which Linux clipboard managers (Klipper, CopyQ) leave an entry out of
// their history.

#include <memory>
#include <string>

#include "nv/core/result.hpp"
#include "nv/os/pasteboard.hpp"

namespace nv::os {

enum class X11Selection { Clipboard, Primary };

// The pasteboard of the selection of the display named (empty: $DISPLAY); the reason when there
// is none.
core::Result<std::shared_ptr<Pasteboard>, std::string> x11_pasteboard(
    const std::string& display_name = {}, X11Selection selection = X11Selection::Clipboard);

}  // namespace nv::os
