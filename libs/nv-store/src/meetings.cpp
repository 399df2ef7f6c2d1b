/*
 * Stores meetings and their phrases in SQLite and reads them back. A meeting is inserted as
 * recording, gathers phrases under its id, and is marked done by an ordinary end or by the closing
 * of stale meetings. Each operation prepares and runs its statement under the store's mutex. The
 * reads also collect damaged rows while they hold it, and report them after releasing it. Whole
 * meetings are read through one select and one row reader, whose columns must stay in step.
 */
#include <fmt/format.h>

#include "nv/core/json_text.hpp"
#include "nv/core/text.hpp"
#include "nv/core/utf8.hpp"
#include "nv/store/store.hpp"
#include "statement.hpp"

namespace nv::store {

namespace {

using core::CoreError;
using core::fail;

// These two words are both the stored values and the JSON values. With another word here, rows
// already stored as "recording" would read as Done and escape close_stale_meetings.
constexpr std::string_view kRecording = "recording";
constexpr std::string_view kDone = "done";

// The fields of a meeting, the phrase count included.
constexpr std::string_view kSelectMeetings =
    "SELECT m.id, m.title, m.started_at, m.duration_ms, m.status, m.summary, m.action_items, "
    "(SELECT COUNT(*) FROM meeting_segments s WHERE s.meeting_id = m.id), m.computer_audio_missing_from_ms "
    "FROM meetings m ";

// Reads by position: the numbers are the places of the columns in kSelectMeetings, so a column
// added in the middle there shifts every index after it here.
Meeting read_meeting(sql::Row& row) {
    Meeting meeting;
    meeting.id = row.integer(0);
    meeting.title = row.text(1);
    meeting.started_at = row.integer(2);
    meeting.duration_ms = row.quantity(3);
    // Only exactly "recording" counts, and a list that cannot be read is empty: neither can make
    // the meeting unreadable.
    meeting.status = meeting_status_from_text(row.bytes(4));
    meeting.summary = row.optional_text(5);
    meeting.action_items = sql::read_json_list(core::utf8::repaired(row.bytes(6)));
    meeting.segments = row.quantity(7);
    meeting.computer_audio_missing_from_ms = row.optional_quantity(8);
    return meeting;
}

CoreError missing_meeting(std::int64_t id) {
    return CoreError::store(fmt::format("meeting {} does not exist", id));
}

// A meeting or a phrase with a bad byte is shown repaired: the rest of the transcript stays.
constexpr std::string_view kMeetingUnreadable = "meeting unreadable, skipped";
// RowWords holds views, and the store's reported_ set is keyed by views too, so these texts should
// stay literals, which live as long as the program.
constexpr std::string_view kMeetingRepaired = "meeting not UTF-8, repaired";

}  // namespace

std::string_view to_text(MeetingStatus status) noexcept {
    return status == MeetingStatus::Recording ? kRecording : kDone;
}

MeetingStatus meeting_status_from_text(std::string_view text) noexcept {
    return text == kRecording ? MeetingStatus::Recording : MeetingStatus::Done;
}

std::string Meeting::to_json() const {
    // A doubled brace is fmt's escape for a single one. The object opened here is closed by the
    // plain '}' at the end, which leaves room for the optional last field.
    std::string out = fmt::format(R"({{"id":{},"title":)", id);
    core::json_text::append_string(out, title);
    out += fmt::format(R"(,"started_at":{},"duration_ms":{},"status":)", started_at, duration_ms);
    core::json_text::append_string(out, to_text(status));
    out += R"(,"summary":)";
    if (summary) {
        core::json_text::append_string(out, *summary);
    } else {
        out += "null";
    }
    out += R"(,"action_items":)";
    out += sql::json_list(action_items);
    out += fmt::format(R"(,"segments":{})", segments);
    // Only where there is something to tell, so that other meetings keep their form.
    if (computer_audio_missing_from_ms) {
        out += fmt::format(R"(,"computer_audio_missing_from_ms":{})", *computer_audio_missing_from_ms);
    }
    out += '}';
    return out;
}

// Writes only title and status and returns the new row's id, which the later calls for phrases,
// missing audio and the end all take.
core::CoreResult<std::int64_t> Store::begin_meeting(std::string_view title) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), "INSERT INTO meetings (title, status) VALUES (?1, ?2)");
    if (!stmt) return fail(std::move(stmt).error());
    if (auto ran = stmt->bind_text(1, core::trim(title)).bind_text(2, to_text(MeetingStatus::Recording)).run(); !ran) {
        return fail(std::move(ran).error());
    }
    // SQLite keeps this id per connection, and every thread shares this one. Read after the lock
    // was released, it could belong to another thread's insert.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_.get()));
}

// Text and speaker are stored as given, without the trimming that titles get. Phrases may arrive
// out of order, since reading sorts them by start time.
core::CoreResult<void> Store::add_meeting_segment(std::int64_t meeting_id, std::uint64_t start_ms,
                                                  const std::optional<std::string>& speaker,
                                                  std::string_view text) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(
        db_.get(), "INSERT INTO meeting_segments (meeting_id, start_ms, speaker, text) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->bind_int(1, meeting_id).bind_unsigned(2, start_ms).bind_optional_text(3, speaker).bind_text(4, text).run();
}

// An UPDATE that matches no row is no error to SQLite, and the row count is not looked at here, so
// an unknown id passes quietly, unlike in set_meeting_summary. A second call overwrites the
// duration.
core::CoreResult<void> Store::end_meeting(std::int64_t meeting_id, std::uint64_t duration_ms) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), "UPDATE meetings SET status = ?2, duration_ms = ?3 WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->bind_int(1, meeting_id).bind_text(2, to_text(MeetingStatus::Done)).bind_unsigned(3, duration_ms).run();
}

// The value is replaced without a comparison, so the last call wins: 5000 followed by 8000 leaves
// 8000.
core::CoreResult<void> Store::set_computer_audio_missing(std::int64_t meeting_id, std::uint64_t from_ms) {
    std::lock_guard lock(mutex_);
    auto stmt =
        sql::Statement::prepare(db_.get(), "UPDATE meetings SET computer_audio_missing_from_ms = ?2 WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->bind_int(1, meeting_id).bind_unsigned(2, from_ms).run();
}

// Takes every row still marked as recording, one begun in this run included, so it has to run
// before the first begin_meeting. Phrases starting at 0, 4000 and 9500 ms give a duration of 9500;
// without phrases MAX is NULL and COALESCE makes it 0.
core::CoreResult<void> Store::close_stale_meetings() {
    std::lock_guard lock(mutex_);
    // A meeting cut short by the end of the program lasts until its last phrase began.
    auto stmt = sql::Statement::prepare(
        db_.get(),
        "UPDATE meetings SET status = ?2, duration_ms = COALESCE("
        "(SELECT MAX(start_ms) FROM meeting_segments s WHERE s.meeting_id = meetings.id), 0) "
        "WHERE status = ?1");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->bind_text(1, to_text(MeetingStatus::Recording)).bind_text(2, to_text(MeetingStatus::Done)).run();
}

core::CoreResult<Meeting> Store::meeting(std::int64_t meeting_id) {
    std::vector<sql::Damage> damage;
    // The lambda is called on the spot, and its end releases the mutex, because report must run
    // without it.
    auto read = [&]() -> core::CoreResult<std::optional<Meeting>> {
        std::lock_guard lock(mutex_);
        auto stmt = sql::Statement::prepare(db_.get(), std::string(kSelectMeetings) + "WHERE m.id = ?1");
        if (!stmt) return fail(std::move(stmt).error());
        return stmt->bind_int(1, meeting_id).first(read_meeting, sql::BadText::Repair, damage);
    }();
    // Comes before the error checks, so that damage found on the way is logged even when the read
    // itself fails.
    report(damage, {kMeetingUnreadable, kMeetingRepaired});
    if (!read) return fail(std::move(read).error());
    // A successful read with an empty optional means that no row was delivered; only here does
    // that become an error.
    if (!*read) return fail(missing_meeting(meeting_id));
    return std::move(**read);
}

core::CoreResult<std::vector<Meeting>> Store::meetings() {
    std::vector<sql::Damage> damage;
    auto meetings = [&]() -> core::CoreResult<std::vector<Meeting>> {
        std::lock_guard lock(mutex_);
        // Start times are whole seconds, so two meetings can share one; the id then puts the later
        // insert first and keeps the order stable.
        auto stmt =
            sql::Statement::prepare(db_.get(), std::string(kSelectMeetings) + "ORDER BY m.started_at DESC, m.id DESC");
        if (!stmt) return fail(std::move(stmt).error());
        return stmt->collect_readable(read_meeting, sql::BadText::Repair, damage);
    }();
    report(damage, {kMeetingUnreadable, kMeetingRepaired});
    return meetings;
}

core::CoreResult<std::vector<MeetingSegment>> Store::meeting_segments(std::int64_t meeting_id) {
    std::vector<sql::Damage> damage;
    auto segments = [&]() -> core::CoreResult<std::vector<MeetingSegment>> {
        std::lock_guard lock(mutex_);
        // Phrases with the same start keep the order of their insertion through the id. An id
        // without phrases gives an empty list, not an error.
        auto stmt = sql::Statement::prepare(db_.get(),
                                            "SELECT id, start_ms, speaker, text FROM meeting_segments "
                                            "WHERE meeting_id = ?1 ORDER BY start_ms, id");
        if (!stmt) return fail(std::move(stmt).error());
        // The id in column 0 is left out of the MeetingSegment; it is selected because damaged
        // rows are logged by their id.
        return stmt->bind_int(1, meeting_id).collect_readable(
            [](sql::Row& row) { return MeetingSegment{row.quantity(1), row.optional_text(2), row.text(3)}; },
            sql::BadText::Repair, damage);
    }();
    report(damage, {"meeting segment unreadable, skipped", "meeting segment not UTF-8, repaired"});
    return segments;
}

core::CoreResult<void> Store::rename_meeting(std::int64_t meeting_id, std::string_view title) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), "UPDATE meetings SET title = ?2 WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->bind_int(1, meeting_id).bind_text(2, core::trim(title)).run();
}

// Only the new label is trimmed, while the old one must match as stored: "Speaker 1" renamed to "
// Host " becomes "Host". Renaming to a label already used in the meeting merges the two, and
// renaming back cannot separate them.
core::CoreResult<void> Store::rename_speaker(std::int64_t meeting_id, std::string_view from, std::string_view to) {
    std::lock_guard lock(mutex_);
    // Labels compare exactly; NULL never equals anything, so unlabelled phrases stay.
    auto stmt = sql::Statement::prepare(db_.get(),
                                        "UPDATE meeting_segments SET speaker = ?3 WHERE meeting_id = ?1 AND speaker = ?2");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->bind_int(1, meeting_id).bind_text(2, from).bind_text(3, core::trim(to)).run();
}

core::CoreResult<void> Store::set_meeting_summary(std::int64_t meeting_id, std::string_view summary,
                                                  const std::vector<std::string>& action_items) {
    // Built before the lock is taken, so that other threads do not wait for the formatting.
    const std::string items = sql::json_list(action_items);
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), "UPDATE meetings SET summary = ?2, action_items = ?3 WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt).error());
    if (auto ran = stmt->bind_int(1, meeting_id).bind_text(2, summary).bind_text(3, items).run(); !ran) return ran;
    // Tells a meeting that is gone from a stored summary. SQLite counts matched rows even when the
    // values stay the same, so storing an equal summary again still succeeds.
    if (stmt->changes() == 0) return fail(missing_meeting(meeting_id));
    return {};
}

// The statement names the meetings table alone, so any removal of the meeting's phrases along with
// it rests with the schema.
core::CoreResult<void> Store::delete_meeting(std::int64_t meeting_id) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), "DELETE FROM meetings WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->bind_int(1, meeting_id).run();
}

}  // namespace nv::store
