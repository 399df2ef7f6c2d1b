/*
 * Stores notes in SQLite and keeps the bodies that saves replace as versions. A save reads the
 * stored body, files it as a version if it differs, trims the versions and writes the note, all in
 * one transaction. Restoring a version is an ordinary save of the old body, so it goes down the
 * same path. Helpers that take a raw connection expect the caller to hold the mutex, while the
 * public methods take it themselves and must not be called with it held.
 */
#include <fmt/format.h>

#include "nv/core/json_text.hpp"
#include "nv/core/text.hpp"
#include "nv/store/store.hpp"
#include "statement.hpp"

namespace nv::store {

namespace {

using core::CoreError;
using core::fail;

constexpr std::string_view kSelectNote =
    "SELECT id, title, body, created_at, updated_at FROM notes WHERE id = ?1";

// Shared by kSelectNote and the list query in notes(), so both must select these five columns in
// this order.
Note read_note(sql::Row& row) {
    return Note{row.integer(0), row.text(1), row.text(2), row.integer(3), row.integer(4)};
}

CoreError missing_note(std::int64_t id) { return CoreError::store(fmt::format("note {} does not exist", id)); }

// A note whose text has a bad byte is shown repaired rather than hidden, so that the user can
// read it and save it mended.
constexpr std::string_view kNoteUnreadable = "note unreadable, skipped";
constexpr std::string_view kNoteRepaired = "note not UTF-8, repaired";
constexpr std::string_view kVersionUnreadable = "note version unreadable, skipped";
constexpr std::string_view kVersionRepaired = "note version not UTF-8, repaired";

// Reads one note; the caller holds the store's mutex.
core::CoreResult<Note> select_note(sqlite3* db, std::int64_t id, std::vector<sql::Damage>& damage) {
    auto stmt = sql::Statement::prepare(db, kSelectNote);
    if (!stmt) return fail(std::move(stmt).error());
    auto read = stmt->bind_int(1, id).first(read_note, sql::BadText::Repair, damage);
    if (!read) return fail(std::move(read).error());
    // The outer result carries a failed read, the inner optional a missing row; the second becomes
    // an error that names the id.
    if (!*read) return fail(missing_note(id));
    return std::move(**read);
}

// Steps of a save inside its transaction: keep the replaced body, trim the versions, write.
core::CoreResult<void> save_note(sqlite3* db, std::int64_t id, std::string_view title, std::string_view body) {
    auto select = sql::Statement::prepare(db, "SELECT body FROM notes WHERE id = ?1");
    if (!select) return fail(std::move(select).error());
    // The body as stored, bad bytes and all: a damaged note can be saved, and its earlier body is
    // kept unchanged as a version.
    auto stored = select->bind_int(1, id).first([](sql::Row& row) { return row.bytes(0); });
    if (!stored) return fail(std::move(stored).error());
    if (!*stored) return fail(missing_note(id));

    const std::string& old_body = **stored;
    // Saving "b" over "a" keeps "a". Saving over an empty body, or changing the title alone, adds
    // no version and so needs no trimming.
    if (!old_body.empty() && old_body != body) {
        auto insert = sql::Statement::prepare(db, "INSERT INTO note_versions (note_id, body) VALUES (?1, ?2)");
        if (!insert) return fail(std::move(insert).error());
        if (auto ran = insert->bind_int(1, id).bind_text(2, old_body).run(); !ran) return ran;

        // Runs after the insert, so the new version counts towards the limit: with 50 kept
        // already, the insert makes 51 and the lowest id goes. Ids decide rather than times, which
        // are whole seconds and can be equal.
        auto trim = sql::Statement::prepare(db,
                                            "DELETE FROM note_versions WHERE note_id = ?1 AND id NOT IN "
                                            "(SELECT id FROM note_versions WHERE note_id = ?1 ORDER BY id DESC LIMIT ?2)");
        if (!trim) return fail(std::move(trim).error());
        if (auto ran = trim->bind_int(1, id).bind_int(2, kMaxNoteVersions).run(); !ran) return ran;
    }

    // Even an unchanged save moves the note to the top of the list.
    auto update = sql::Statement::prepare(db, "UPDATE notes SET title = ?2, body = ?3, updated_at = unixepoch() WHERE id = ?1");
    if (!update) return fail(std::move(update).error());
    return update->bind_int(1, id).bind_text(2, core::trim(title)).bind_text(3, body).run();
}

}  // namespace

std::string Note::to_json() const {
    std::string out = fmt::format(R"({{"id":{},"title":)", id);
    core::json_text::append_string(out, title);
    out += R"(,"body":)";
    core::json_text::append_string(out, body);
    // Of the three closing braces, the first ends the placeholder and the other two are the escape
    // for the object's own brace.
    out += fmt::format(R"(,"created_at":{},"updated_at":{}}})", created_at, updated_at);
    return out;
}

// Trims the title but not the body. The row is read back because the database sets both times, and
// the result should carry them.
core::CoreResult<Note> Store::create_note(std::string_view title, std::string_view body) {
    std::lock_guard lock(mutex_);
    auto insert = sql::Statement::prepare(db_.get(), "INSERT INTO notes (title, body) VALUES (?1, ?2)");
    if (!insert) return fail(std::move(insert).error());
    if (auto ran = insert->bind_text(1, core::trim(title)).bind_text(2, body).run(); !ran) {
        return fail(std::move(ran).error());
    }
    std::vector<sql::Damage> damage;  // nothing to repair in what was just written
    // Insert, id and reading share one hold of the mutex, so no other thread's insert can change
    // the connection's last id in between.
    return select_note(db_.get(), sqlite3_last_insert_rowid(db_.get()), damage);
}

core::CoreResult<Note> Store::note(std::int64_t id) {
    std::vector<sql::Damage> damage;
    // The result is complete before the lock goes out of scope, and report then runs without the
    // mutex.
    auto read = [&] {
        std::lock_guard lock(mutex_);
        return select_note(db_.get(), id, damage);
    }();
    report(damage, {kNoteUnreadable, kNoteRepaired});
    return read;
}

core::CoreResult<std::vector<Note>> Store::notes(std::optional<std::string_view> query) {
    // No query is treated as an empty one. The pattern goes with the ESCAPE clause below, where
    // the doubled backslash is a single one in the SQL.
    const std::string pattern = sql::like_pattern(query.value_or(""));
    std::vector<sql::Damage> damage;
    auto notes = [&]() -> core::CoreResult<std::vector<Note>> {
        std::lock_guard lock(mutex_);
        auto stmt = sql::Statement::prepare(db_.get(),
                                            "SELECT id, title, body, created_at, updated_at FROM notes "
                                            "WHERE title LIKE ?1 ESCAPE '\\' OR body LIKE ?1 ESCAPE '\\' "
                                            "ORDER BY updated_at DESC, id DESC");
        if (!stmt) return fail(std::move(stmt).error());
        return stmt->bind_text(1, pattern).collect_readable(read_note, sql::BadText::Repair, damage);
    }();
    report(damage, {kNoteUnreadable, kNoteRepaired});
    return notes;
}

core::CoreResult<Note> Store::update_note(std::int64_t id, std::string_view title, std::string_view body) {
    {
        std::lock_guard lock(mutex_);
        // Each step runs only if the one before it succeeded, so saved ends up holding the first
        // error. The transaction keeps a version from being filed without the note being written.
        auto saved = sql::exec(db_.get(), "BEGIN DEFERRED");
        if (saved) saved = save_note(db_.get(), id, title, body);
        if (saved) saved = sql::exec(db_.get(), "COMMIT");
        if (!saved) {
            // Zero means that a transaction is still open, as after a COMMIT refused because the
            // file was busy. Left open, it would make the next BEGIN on this connection fail. When
            // BEGIN failed, or SQLite has already rolled back by itself, there is nothing to undo.
            if (sqlite3_get_autocommit(db_.get()) == 0) {
                (void)sql::exec(db_.get(), "ROLLBACK");  // the save's own error is the one to report
            }
            return fail(std::move(saved).error());
        }
    }
    // note() locks the mutex again, and std::mutex is not recursive, so the block above has to end
    // first. Another thread may get in between: the caller then sees its change, or a missing note
    // if it deleted this one.
    return note(id);
}

core::CoreResult<void> Store::delete_note(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), "DELETE FROM notes WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->bind_int(1, id).run();
}

core::CoreResult<std::vector<NoteVersion>> Store::note_versions(std::int64_t note_id) {
    std::vector<sql::Damage> damage;
    auto versions = [&]() -> core::CoreResult<std::vector<NoteVersion>> {
        std::lock_guard lock(mutex_);
        // Newest first by id, which also orders versions made within the same second. A note
        // without versions, or an unknown id, gives an empty list.
        auto stmt = sql::Statement::prepare(db_.get(),
                                            "SELECT id, note_id, body, created_at FROM note_versions "
                                            "WHERE note_id = ?1 ORDER BY id DESC");
        if (!stmt) return fail(std::move(stmt).error());
        return stmt->bind_int(1, note_id).collect_readable(
            [](sql::Row& row) { return NoteVersion{row.integer(0), row.integer(1), row.text(2), row.integer(3)}; },
            sql::BadText::Repair, damage);
    }();
    report(damage, {kVersionUnreadable, kVersionRepaired});
    return versions;
}

// With body "B" and the single version "A", restoring "A" leaves body "A" and the versions "B" and
// "A". At the limit of 50, restoring the oldest version trims that very row, but its text has been
// read by then and lives on as the note's body.
core::CoreResult<Note> Store::restore_note_version(std::int64_t version_id) {
    struct Source {
        std::int64_t note_id;
        std::string body;
        std::string title;
    };
    std::vector<sql::Damage> damage;
    auto read = [&]() -> core::CoreResult<std::optional<Source>> {
        std::lock_guard lock(mutex_);
        // Versions hold no title, so the join fetches the note's present one, which the save then
        // writes back. A version whose note does not exist yields no row.
        auto stmt = sql::Statement::prepare(db_.get(),
                                            "SELECT v.id, v.note_id, v.body, n.title FROM note_versions v "
                                            "JOIN notes n ON n.id = v.note_id WHERE v.id = ?1");
        if (!stmt) return fail(std::move(stmt).error());
        // What comes back is what the version list showed.
        return stmt->bind_int(1, version_id).first(
            [](sql::Row& row) { return Source{row.integer(1), row.text(2), row.text(3)}; }, sql::BadText::Repair,
            damage);
    }();
    report(damage, {kVersionUnreadable, kVersionRepaired});
    if (!read) return fail(std::move(read).error());
    if (!*read) return fail(sql::no_rows());
    // A save of its own, outside the first hold of the mutex: the current body becomes a version.
    return update_note((*read)->note_id, (*read)->title, (*read)->body);
}

}  // namespace nv::store
