#pragma once

// Puts a finished dictation into the focused application: through the pasteboard and a paste
// keystroke, putting the user's pasteboard back afterwards, or by typing it as key events when
// the keystroke cannot be made. Nothing goes in while a password field has the focus.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nv/core/clock.hpp"
#include "nv/core/ports.hpp"
#include "nv/os/accessibility.hpp"
#include "nv/os/keyboard.hpp"
#include "nv/insert/paste_chord.hpp"
#include "nv/os/pasteboard.hpp"

namespace nv::insert {

// Pasteboard types by which clipboard-history tools know to skip an entry.
inline constexpr std::string_view kTransientType = "org.nspasteboard.TransientType";
inline constexpr std::string_view kConcealedType = "org.nspasteboard.ConcealedType";

// The desktop services the inserter works through.
struct Desktop {
    std::shared_ptr<os::Keyboard> keyboard;
    std::shared_ptr<os::Pasteboard> pasteboard;
    std::shared_ptr<os::Accessibility> accessibility;
    // The text last selected, which some terminals paste instead of the pasteboard; none where
    // the desktop has no such thing.
    std::shared_ptr<os::Pasteboard> primary_selection = nullptr;
};

class SystemInserter final : public core::TextInserter {
public:
    // `paste_delay`: the wait after the paste keystroke before the pasteboard is put back;
    // `max_extra_delay`: the most that long texts add to it; `restore_clipboard`: whether the
    // user's pasteboard is saved and put back. Waits go through `clock`.
    SystemInserter(std::chrono::milliseconds paste_delay, std::chrono::milliseconds max_extra_delay,
                   bool restore_clipboard, Desktop desktop, core::Clock& clock = core::Clock::system());

    core::CoreResult<core::InsertOutcome> insert(std::string_view text) override;

private:
    // Posts the keystroke; the reason when it could not be made.
    std::optional<std::string> post_paste_keystroke(const PasteKeystroke& keystroke,
                                                    const std::optional<os::WindowClass>& focused);
    core::CoreResult<core::InsertOutcome> type_text(std::string_view text);

    std::chrono::milliseconds paste_delay_;
    std::chrono::milliseconds max_extra_delay_;
    bool restore_clipboard_;
    Desktop desktop_;
    core::Clock& clock_;
};

}  // namespace nv::insert
