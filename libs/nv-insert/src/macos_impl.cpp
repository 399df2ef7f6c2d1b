/*
 * Turns one dictated text into pasteboard writes and posted key events, and reports which route it
 * took. After the checks on secure input and permission, the order is fixed: snapshot the
 * pasteboards, write the text, post the keystroke, wait, restore. A failed keystroke still goes
 * through the wait and the restore before the text is typed in chunks of UTF-16. The pasteboards
 * are shared with the rest of the desktop, so their contents between write and restore are visible
 * to other programs.
 */
#include "nv/insert/macos_impl.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "nv/core/log.hpp"
#include "nv/core/utf8.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "nv/insert/paste_chord.hpp"

namespace nv::insert {

using core::CoreError;
using core::InsertOutcome;

namespace {

constexpr std::string_view kTarget = "nv_insert::macos_impl";
constexpr std::string_view kNoSource = "cannot create a keyboard event source";
constexpr std::string_view kNoEvent = "cannot create a keyboard event";

constexpr std::int64_t kKeyCodeA = 0;
constexpr std::size_t kTypingChunk = 16;
constexpr auto kTypingPause = std::chrono::milliseconds(2);
// Each character adds this much wait after a paste, up to the extra-delay cap.
constexpr std::size_t kCharactersPerExtraMillisecond = 20;

using SavedContents = std::vector<std::pair<std::string, std::string>>;

// Takes every type the pasteboard offers, so that formatted text or images come back along with
// plain text. A type whose data cannot be read is left out of the snapshot.
SavedContents save_contents(os::Pasteboard& pasteboard) {
    SavedContents saved;
    for (auto& type : pasteboard.types()) {
        if (auto data = pasteboard.data_for_type(type)) saved.emplace_back(std::move(type), std::move(*data));
    }
    return saved;
}

// Clearing comes first so that no type of the old contents stays beside the new text. The two
// marker types carry no data: their presence is the signal.
void write_text(os::Pasteboard& pasteboard, std::string_view text) {
    pasteboard.clear_contents();
    pasteboard.set_string(text, os::kPlainTextType);
    pasteboard.set_data({}, kTransientType);
    pasteboard.set_data({}, kConcealedType);
}

// Clearing also removes the dictated text and its markers, so an empty snapshot leaves an empty
// pasteboard.
void restore_contents(os::Pasteboard& pasteboard, const SavedContents& saved) {
    pasteboard.clear_contents();
    for (const auto& [type, data] : saved) pasteboard.set_data(data, type);
}

std::u16string to_utf16(std::string_view text) {
    std::u16string units;
    // UTF-8 never needs fewer bytes than UTF-16 needs units, so this one reservation is enough.
    units.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at += core::utf8::decode(text, at, c);
        // Characters beyond the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600 after
        // the subtraction, giving 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return units;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

SystemInserter::SystemInserter(std::chrono::milliseconds paste_delay, std::chrono::milliseconds max_extra_delay,
                               bool restore_clipboard, Desktop desktop, core::Clock& clock)
    : paste_delay_(paste_delay),
      max_extra_delay_(max_extra_delay),
      restore_clipboard_(restore_clipboard),
      desktop_(std::move(desktop)),
      clock_(clock) {}

core::CoreResult<InsertOutcome> SystemInserter::insert(std::string_view text) {
    // Empty text counts as typed, and neither the pasteboard nor the keyboard is touched.
    if (text.empty()) return InsertOutcome::typed();

    const bool trusted = desktop_.accessibility->is_process_trusted();
    // Comes before any pasteboard write and takes precedence over a missing permission, so a
    // blocked text does not reach the clipboard either.
    if (desktop_.accessibility->is_secure_input_enabled()) {
        return InsertOutcome::blocked("password fields are never filled");
    }

    os::Pasteboard& pasteboard = *desktop_.pasteboard;
    if (!trusted) {
        // No snapshot is taken on this path, whatever `restore_clipboard_` says: the text has to
        // stay for the user to paste by hand.
        write_text(pasteboard, text);
        core::log(core::Level::Warn, kTarget, "Accessibility permission missing; text left on the clipboard");
        return InsertOutcome::clipboard_only();
    }

    // The focused window decides the keystroke, and whether the primary selection, which some
    // terminals paste, carries the text as well.
    const auto focused = desktop_.keyboard->focused_window();
    const PasteKeystroke keystroke = paste_keystroke(focused, desktop_.primary_selection != nullptr);
    // The keystroke asks for the primary selection only when one was reported available above, so
    // `primary` is never null when that flag is set.
    os::Pasteboard* primary = keystroke.primary_selection ? desktop_.primary_selection.get() : nullptr;

    // Absent means nothing is to be restored, which differs from a present but empty snapshot:
    // that one still clears the dictated text.
    std::optional<SavedContents> saved;
    std::optional<SavedContents> saved_primary;
    if (restore_clipboard_) {
        saved = save_contents(pasteboard);
        if (primary) saved_primary = save_contents(*primary);
    }
    write_text(pasteboard, text);
    if (primary) write_text(*primary, text);

    // The result is kept rather than acted on at once, so that a failure also passes through the
    // restore below.
    const auto paste_failure = post_paste_keystroke(keystroke, focused);

    // The target application reads the pasteboard some time after the keystroke, and long
    // texts take longer; putting the old contents back too early would paste those instead.
    const auto extra = std::chrono::milliseconds(core::utf8::count_scalars(text) / kCharactersPerExtraMillisecond);
    // The division drops remainders: 1990 characters add 99 ms, fewer than 20 add none, and the
    // cap limits only this extra part, not `paste_delay_`.
    clock_.sleep_for(paste_delay_ + std::min(extra, max_extra_delay_));

    if (saved) restore_contents(pasteboard, *saved);
    if (saved_primary) restore_contents(*primary, *saved_primary);

    if (!paste_failure) return InsertOutcome::pasted();
    core::log(core::Level::Debug, kTarget, "paste failed, typing instead", {{"error", *paste_failure}});
    return type_text(text);
}

std::optional<std::string> SystemInserter::post_paste_keystroke(const PasteKeystroke& keystroke,
                                                                const std::optional<os::WindowClass>& focused) {
    // A missing source is returned as a reason, not as an error, because `insert` can still fall
    // back to typing.
    const auto source = desktop_.keyboard->create_source();
    if (!source) return std::string(kNoSource);
    // A terminal would take the plain keystroke for the program inside it, and paste nothing.
    if (focused && (keystroke.flags & hotkey::kFlagShift) != 0) {
        core::log(core::Level::Debug, kTarget, "pasting into a terminal with Shift",
                  {{"instance", focused->instance},
                   {"class", focused->name},
                   {"key", keystroke.keycode == kKeyCodeInsert ? "Insert" : "V"}});
    }
    for (const bool key_down : {true, false}) {
        auto event = source->create_key_event(keystroke.keycode, key_down);
        if (!event) return std::string(kNoEvent);
        // The modifiers travel as flags on both the press and the release; no separate modifier
        // key events are posted.
        event->flags = keystroke.flags;
        event->user_data = hotkey::kSyntheticEventMarker;
        source->post(*event);
    }
    return std::nullopt;
}

core::CoreResult<InsertOutcome> SystemInserter::type_text(std::string_view text) {
    const auto source = desktop_.keyboard->create_source();
    // Typing is the last resort, so here a missing source fails the whole insertion.
    if (!source) return core::fail(CoreError::insert(std::string(kNoSource)));

    const std::u16string units = to_utf16(text);
    for (std::size_t at = 0; at < units.size();) {
        // The last chunk may be shorter. A full chunk gives up at most one unit, so each round
        // advances by at least one.
        std::size_t count = std::min(kTypingChunk, units.size() - at);
        // A surrogate pair travels in one event: split, each half would arrive as garbage.
        if (count == kTypingChunk && at + count < units.size() && is_high_surrogate(units[at + count - 1])) {
            // With a pair at units 15 and 16, this chunk takes units 0 to 14 and the next one
            // starts with the whole pair.
            --count;
        }
        const std::u16string chunk = units.substr(at, count);
        for (const bool key_down : {true, false}) {
            auto event = source->create_key_event(kKeyCodeA, key_down);
            if (!event) return core::fail(CoreError::insert(std::string(kNoEvent)));
            // The text travels in the event itself, which is why one fixed key code serves for
            // every chunk.
            event->unicode = chunk;
            event->user_data = hotkey::kSyntheticEventMarker;
            source->post(*event);
        }
        // The pause follows every chunk, the last included: 100 plain letters make 7 chunks and 14
        // ms of waiting.
        clock_.sleep_for(kTypingPause);
        at += count;
    }
    return InsertOutcome::typed();
}

}  // namespace nv::insert
