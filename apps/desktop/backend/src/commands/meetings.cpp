/*
 * Starts, stops, lists, edits, exports and summarises recorded meetings. Most commands read or
 * change the store through the shared state; those that show a whole meeting go through detail,
 * which joins the meeting with its segments. A summary is the long path: summarize claims an
 * application-wide flag, write_summary reads the transcript, calls the summarizer, stores the
 * result and reads the meeting back for the reply. Replies are JSON text, built by hand where a
 * stored object is embedded. A meeting still recording can be neither deleted nor summarised.
 */
#include "nv/app/commands/meetings.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <glib.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include "nv/app/app.hpp"
#include "nv/app/commands/table.hpp"
#include "nv/app/detect_service.hpp"
#include "nv/app/new_file.hpp"
#include "nv/app/recorder_service.hpp"
#include "nv/app/state.hpp"
#include "nv/brief/markdown.hpp"
#include "nv/core/json_text.hpp"
#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"

namespace nv::app::commands {

namespace meetings {

namespace {

namespace fs = std::filesystem;

using SharedState = std::shared_ptr<AppState>;

constexpr std::string_view kExportFolder = "Nolvane";
constexpr std::string_view kExtension = "md";
constexpr std::size_t kBaseNameLength = 80;
// The longest name that file systems take is 255 bytes; the base name leaves room for the
// longest ending, " (999).md".
constexpr std::size_t kBaseNameBytes = 255 - std::string_view(" (999).").size() - kExtension.size();

// True while a summary is being written, in the whole application.
std::atomic<bool> summarising{false};

os::CommandReply failed(const core::CoreError& error) { return core::fail(error.display()); }

// A letter or a number of any script.
bool alphanumeric(char32_t code_point) {
    const auto c = static_cast<UChar32>(code_point);
    // The two tests are both needed: the alphabetic property leaves out digits, and the number
    // mask adds decimal digits, letter numbers and others such as "½".
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0 || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// The result is a view into the same characters, so the string behind text must outlive it.
std::string_view strip(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

std::optional<std::string> home_folder() {
    // An unset and an empty HOME are treated alike, and the user database is asked instead.
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r returns 0 even when the user has no entry, and then leaves found null, hence both
    // tests. The strings of entry lie in buffer, so the folder is copied out before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

os::CommandReply meeting_start(App&, const SharedState& s, const std::string& title) {
    auto id = s->dictation.start_meeting(title);
    if (!id) return failed(id.error());
    // A decimal number is already valid JSON, so the id needs no further encoding.
    return std::to_string(*id);
}

os::CommandReply meeting_stop(App&, const SharedState& s) {
    if (auto stopped = s->dictation.stop_meeting(); !stopped) return failed(stopped.error());
    return null_reply();
}

os::CommandReply list_meetings(App&, const SharedState& s) {
    auto all = s->store->meetings();
    if (!all) return failed(all.error());
    return json_array(*all);
}

os::CommandReply get_meeting(App&, const SharedState& s, std::int64_t id) {
    auto found = detail(*s, id);
    if (!found) return core::fail(found.error().message());
    return found->to_json();
}

os::CommandReply rename_meeting(App&, const SharedState& s, std::int64_t id, const std::string& title) {
    if (auto renamed = s->store->rename_meeting(id, title); !renamed) return failed(renamed.error());
    return null_reply();
}

os::CommandReply rename_speaker(App&, const SharedState& s, std::int64_t id, const std::string& from,
                                const std::string& to) {
    // Only a blank new name is refused. The name is stored as sent, not trimmed.
    if (core::trim(to).empty()) return core::fail(std::string("a speaker needs a name"));
    if (auto renamed = s->store->rename_speaker(id, from, to); !renamed) return failed(renamed.error());
    return null_reply();
}

os::CommandReply delete_meeting(App&, const SharedState& s, std::int64_t id) {
    // The meeting is read first for its status alone, so that a running recording does not lose
    // the row it belongs to.
    auto meeting = s->store->meeting(id);
    if (!meeting) return failed(meeting.error());
    if (meeting->status == store::MeetingStatus::Recording) {
        return core::fail(std::string("stop the meeting before deleting it"));
    }
    if (auto deleted = s->store->delete_meeting(id); !deleted) return failed(deleted.error());
    return null_reply();
}

os::CommandReply meeting_markdown_text(App&, const SharedState& s, std::int64_t id, const std::string& when) {
    auto found = detail(*s, id);
    if (!found) return core::fail(found.error().message());
    return json_reply(brief::markdown::meeting_markdown(found->meeting, found->segments, when));
}

os::CommandReply export_meeting(App&, const SharedState& s, std::int64_t id, const std::string& when) {
    // The meeting is read before any folder is made, so a failed read leaves nothing on disk.
    auto found = detail(*s, id);
    if (!found) return core::fail(found.error().message());
    auto documents = documents_folder();
    if (!documents) return core::fail(fmt::format("cannot find the Documents folder: {}", documents.error()));
    const fs::path folder = *documents / kExportFolder;
    std::error_code error;
    // A folder that already exists is no error here, so a second export passes through the same
    // call.
    fs::create_directories(folder, error);
    if (error) return core::fail(fmt::format("cannot create {}: {}", folder.string(), error.message()));
    auto written = new_file::write(folder, export_base_name(found->meeting.title, found->meeting.id), kExtension,
                                  brief::markdown::meeting_markdown(found->meeting, found->segments, when));
    if (!written) return core::fail(std::move(written).error());
    return json_reply(written->string());
}

os::CommandReply meeting_prompt_start(App& app, const std::string& name) {
    // The prompt closes before the meeting starts, and the null reply says nothing of how the
    // start went.
    detect_service::close_prompt(app);
    detect_service::start_call_meeting(app, name);
    return null_reply();
}

// The steps between claiming and releasing the one-summary flag.
os::CommandReply write_summary(App& app, std::int64_t id, const Summarizer& summarizer) {
    // The state is fetched here because summarize_meeting is registered without the state
    // parameter. found_state must stay in scope, since s refers to the object it holds.
    const auto found_state = command_state(app);
    if (!found_state) return core::fail(found_state.error().message());
    AppState& s = **found_state;
    auto meeting = s.store->meeting(id);
    if (!meeting) return failed(meeting.error());
    // The status and the transcript are checked before the summarizer runs, so a call that cannot
    // succeed ends without the long wait.
    if (meeting->status == store::MeetingStatus::Recording) {
        return core::fail(std::string("stop the meeting before summarising it"));
    }
    auto segments = s.store->meeting_segments(id);
    if (!segments) return failed(segments.error());
    if (segments->empty()) return core::fail(std::string("there is no transcript to summarise"));

    const SummaryResult result = summarizer(s, transcript_text(*segments));
    const brief::Brief& brief = result.brief;
    // The summary is stored before the title is touched: if the renaming fails, the reply is an
    // error but the summary is kept.
    if (auto stored = s.store->set_meeting_summary(id, brief.summary_markdown(), brief.action_items); !stored) {
        return failed(stored.error());
    }
    // A title the user gave stays; the one read before the summary decides.
    if (core::trim(meeting->title).empty() && brief.title && !brief.title->empty()) {
        if (auto renamed = s.store->rename_meeting(id, *brief.title); !renamed) return failed(renamed.error());
    }
    // Read again from the store, because meeting still holds the title and summary from before the
    // two writes.
    auto refreshed = detail(s, id);
    if (!refreshed) return core::fail(refreshed.error().message());

    // Doubled braces are fmt's way to write one brace. The detail goes in as finished JSON,
    // unquoted; the finished reply has the form {"detail":{...},"source":"...","note":null}.
    std::string reply = fmt::format(R"({{"detail":{},"source":)", refreshed->to_json());
    core::json_text::append_string(reply, summary_source_text(result.source));
    reply += R"(,"note":)";
    if (result.note) {
        core::json_text::append_string(reply, *result.note);
    } else {
        reply += "null";
    }
    reply += '}';
    return reply;
}

}  // namespace

std::string MeetingWithSegments::to_json() const {
    // Joined by hand around the meeting's own JSON. A segment at 1500 ms with no known speaker
    // becomes {"start_ms":1500,"speaker":null,"text":"Hi"}; append_string writes the quotes, which
    // is why none appear around it.
    std::string out = R"({"meeting":)" + meeting.to_json() + R"(,"segments":[)";
    bool first = true;
    for (const store::MeetingSegment& segment : segments) {
        if (!first) out += ',';
        first = false;
        out += fmt::format(R"({{"start_ms":{},"speaker":)", segment.start_ms);
        if (segment.speaker) {
            core::json_text::append_string(out, *segment.speaker);
        } else {
            out += "null";
        }
        out += R"(,"text":)";
        core::json_text::append_string(out, segment.text);
        out += '}';
    }
    out += "]}";
    return out;
}

core::Result<MeetingWithSegments, CommandError> detail(AppState& state, std::int64_t id) {
    // Either read can fail, and then nothing partial is returned. The two parts are moved into the
    // result, not copied.
    auto meeting = state.store->meeting(id);
    if (!meeting) return core::fail(CommandError::from(meeting.error()));
    auto segments = state.store->meeting_segments(id);
    if (!segments) return core::fail(CommandError::from(segments.error()));
    return MeetingWithSegments{std::move(*meeting), std::move(*segments)};
}

// Texts alone, without speakers or times, one segment to a line and no newline at the end: "Hello"
// and "Bye" give "Hello\nBye". No segments give an empty string.
std::string transcript_text(const std::vector<store::MeetingSegment>& segments) {
    std::string text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) text += '\n';
        text += segments[i].text;
    }
    return text;
}

core::Result<fs::path, std::string> documents_folder() {
    // GLib returns null when the user has no such folder configured, and it owns the string it
    // returns, so a path is built from it at once. The fallback is Documents under the home
    // folder, which may not exist yet; export_meeting creates it.
    if (const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents && *documents) {
        return fs::path(documents);
    }
    const auto home = home_folder();
    if (!home) return core::fail(std::string("unknown path"));
    return fs::path(*home) / "Documents";
}

// Makes a title usable as a file name. Characters other than letters, numbers, space, "-", "_" and
// "." become "-", so "Q3: plan/budget" gives "Q3- plan-budget" and a slash cannot lead into
// another folder.
std::string export_base_name(std::string_view title, std::int64_t id) {
    std::string kept;
    for (std::size_t at = 0; at < title.size();) {
        char32_t c = 0;
        at += core::utf8::decode(title, at, c);
        if (alphanumeric(c) || c == U' ' || c == U'-' || c == U'_' || c == U'.') {
            core::utf8::append(kept, c);
        } else {
            kept += '-';
        }
    }
    // Spaces go first and dots second, so " .Plan. " becomes "Plan". A leading dot would make the
    // file hidden.
    const std::string_view base = strip(strip(kept, ' '), '.');
    // A title that is empty or only dots leaves nothing, and the id stands in: "..." for meeting 7
    // gives "Meeting 7".
    if (base.empty()) return fmt::format("Meeting {}", id);
    // The first 80 characters, not bytes, and fewer where their bytes would not fit a file name:
    // cut between characters.
    std::size_t end = 0;
    for (std::size_t count = 0; end < base.size() && count < kBaseNameLength; ++count) {
        char32_t c = 0;
        const std::size_t length = core::utf8::decode(base, end, c);
        // Tested before the character is taken, so it is kept whole or dropped. With four-byte
        // letters the loop stops after 61, at 244 bytes, because the next would make 248, over
        // 246; with ASCII the count of 80 ends it first.
        if (end + length > kBaseNameBytes) break;
        end += length;
    }
    return std::string(base.substr(0, end));
}

os::CommandReply summarize(App& app, std::int64_t id, const Summarizer& summarizer) {
    // exchange sets the flag and returns its former value in one step, so of two calls at once
    // only one sees false. The refused call returns without clearing it, as the flag belongs to
    // the other.
    if (summarising.exchange(true)) return core::fail(std::string("another summary is still being written"));
    os::CommandReply reply = core::fail(std::string());
    // No exception may pass this point: it would skip the release below, and every later summary
    // would be refused until the application restarts.
    try {
        reply = write_summary(app, id, summarizer);
    } catch (const std::exception& e) {
        reply = core::fail(fmt::format("summary stopped unexpectedly: {}", e.what()));
    } catch (...) {
        reply = core::fail(std::string("summary stopped unexpectedly: an unknown failure"));
    }
    summarising.store(false);
    return reply;
}

}  // namespace meetings

// The handlers lie in an unnamed namespace inside meetings, which the using directive makes
// visible here. Those that need no stored data, such as recorder_resize, leave state out of their
// params.
void add_meeting_commands(Table& table) {
    using namespace meetings;
    // Waits up to 15 s for the worker.
    table.add_long("meeting_start", params(state, text("title")), meeting_start);
    table.add("meeting_stop", params(state), meeting_stop);
    table.add("list_meetings", params(state), list_meetings);
    table.add("get_meeting", params(state, id("id")), get_meeting);
    table.add("rename_meeting", params(state, id("id"), text("title")), rename_meeting);
    table.add("rename_speaker", params(state, id("id"), text("from"), text("to")), rename_speaker);
    table.add("delete_meeting", params(state, id("id")), delete_meeting);
    table.add("meeting_markdown_text", params(state, id("id"), text("when")), meeting_markdown_text);
    table.add("export_meeting", params(state, id("id"), text("when")), export_meeting);
    table.add("recorder_resize", params(flag("expanded")), [](App& app, bool expanded) -> os::CommandReply {
        recorder_service::resize_badge(app, expanded);
        return null_reply();
    });
    table.add("meeting_prompt_start", params(text("app")), meeting_prompt_start);
    table.add("meeting_prompt_dismiss", params(), [](App& app) -> os::CommandReply {
        detect_service::close_prompt(app);
        return null_reply();
    });
    // The page waits for its summary, which the online service may take minutes to write.
    table.add_long("summarize_meeting", params(id("id")), [](App& app, std::int64_t id) {
        return meetings::summarize(app, id, writing::summarize);
    });
}

}  // namespace nv::app::commands
