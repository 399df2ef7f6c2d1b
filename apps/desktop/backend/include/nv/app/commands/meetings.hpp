#pragma once

// The pages' meetings: start and stop a recording, list the meetings, one meeting with its
// transcript, renaming a meeting or a speaker, deleting, the Markdown text and its export into
// the documents folder, the recorder badge's size, the meeting bubble's two buttons, and the
// summary of a finished meeting.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nv/app/error.hpp"
#include "nv/app/writing.hpp"
#include "nv/core/result.hpp"
#include "nv/os/shell.hpp"
#include "nv/store/meetings.hpp"

namespace nv::app {
class App;
struct AppState;
}  // namespace nv::app

namespace nv::app::commands {

class Table;

namespace meetings {

// One meeting with every stored phrase, in store order.
struct MeetingWithSegments {
    store::Meeting meeting;
    std::vector<store::MeetingSegment> segments;

    // {"meeting":{…},"segments":[{"start_ms":…,"speaker":…|null,"text":…},…]}
    std::string to_json() const;
};

// The meeting and its phrases, read in two queries; "storage problem: meeting {} does not
// exist" for an unknown id.
core::Result<MeetingWithSegments, CommandError> detail(AppState& state, std::int64_t id);

// The phrases' texts, one per line, without times or speakers.
std::string transcript_text(const std::vector<store::MeetingSegment>& segments);

// The user's documents folder: the desktop's own setting, else "Documents" in the home folder.
core::Result<std::filesystem::path, std::string> documents_folder();

// The file name an export starts from: the title with everything but letters, numbers, spaces
// and "-_." made "-", without spaces or dots at either end, at most 80 characters and short
// enough in bytes that "{base} (999).md" fits a file name; "Meeting {id}" when nothing is left.
std::string export_base_name(std::string_view title, std::int64_t id);

// Writes a summary of a transcript; writing::summarize in the application.
using Summarizer = std::function<SummaryResult(AppState&, std::string_view transcript)>;

// The summary command once its id is decoded: one summary at a time in the whole application;
// {"detail":…,"source":…,"note":…} or the error text.
os::CommandReply summarize(App& app, std::int64_t id, const Summarizer& summarizer);

}  // namespace meetings

void add_meeting_commands(Table& table);

}  // namespace nv::app::commands
