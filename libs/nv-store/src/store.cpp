/*
 * Opens the SQLite database, brings its schema up to date and serves settings, dictionary,
 * snippets and history from it. open prepares the connection, runs the outstanding migrations and
 * only then builds a Store. From then on the methods take mutex_ around their statements, because
 * the connection is opened without SQLite's own locking. List reads collect damaged rows under
 * that lock and hand them to report after it is released. StoreHistory and StoreMeetings forward
 * to a Store and turn failed writes into log lines, except that begin returns its result.
 */
#include "nv/store/store.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nv/core/log.hpp"
#include "nv/core/text.hpp"
#include "statement.hpp"

namespace nv::store {

namespace {

using core::CoreError;
using core::fail;
using core::Level;

constexpr std::string_view kTarget = "nv_store";
constexpr std::string_view kSettingsKey = "settings";

// The tables that the migrations make, which every check expects to find.
constexpr std::array<std::string_view, 9> kTables = {"settings", "dictionary",       "snippets",
                                                     "history",  "notes",            "note_versions",
                                                     "meetings", "meeting_segments", "receipts"};
// The quick check stops after this many problems: enough to tell what is damaged.
constexpr int kCheckProblems = 10;

// Each migration runs once, in its own transaction together with the version it sets.
constexpr std::array<const char*, kSchemaVersion> kMigrations = {
    // 1: settings, dictionary, snippets, history.
    R"(
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE dictionary (
    id INTEGER PRIMARY KEY,
    heard TEXT NOT NULL UNIQUE COLLATE NOCASE,
    written TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE snippets (
    id INTEGER PRIMARY KEY,
    "trigger" TEXT NOT NULL UNIQUE COLLATE NOCASE,
    body TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE history (
    id INTEGER PRIMARY KEY,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    text TEXT NOT NULL,
    speech_ms INTEGER NOT NULL,
    model_id TEXT NOT NULL
);
CREATE INDEX history_created_at ON history (created_at DESC);
)",
    // 2: notes with versions, meetings with segments.
    R"(
CREATE TABLE notes (
    id INTEGER PRIMARY KEY,
    title TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE note_versions (
    id INTEGER PRIMARY KEY,
    note_id INTEGER NOT NULL REFERENCES notes (id) ON DELETE CASCADE,
    body TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE TABLE meetings (
    id INTEGER PRIMARY KEY,
    title TEXT NOT NULL,
    started_at INTEGER NOT NULL DEFAULT (unixepoch()),
    duration_ms INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'recording',
    summary TEXT,
    action_items TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE meeting_segments (
    id INTEGER PRIMARY KEY,
    meeting_id INTEGER NOT NULL REFERENCES meetings (id) ON DELETE CASCADE,
    start_ms INTEGER NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX notes_updated_at ON notes (updated_at DESC);
CREATE INDEX note_versions_note ON note_versions (note_id, id DESC);
CREATE INDEX meetings_started_at ON meetings (started_at DESC);
CREATE INDEX meeting_segments_meeting ON meeting_segments (meeting_id, start_ms);
)",
    // 3: privacy receipts.
    R"(
CREATE TABLE receipts (
    id INTEGER PRIMARY KEY,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    kind TEXT NOT NULL,
    destination TEXT NOT NULL,
    bytes INTEGER NOT NULL,
    details TEXT NOT NULL DEFAULT '[]',
    ok INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX receipts_created_at ON receipts (created_at DESC);
)",
    // 4: speaker labels.
    "ALTER TABLE meeting_segments ADD COLUMN speaker TEXT;",
    // 5: from when a meeting lacks the computer's audio it asked for (NULL: it has it, or did
    // not ask).
    "ALTER TABLE meetings ADD COLUMN computer_audio_missing_from_ms INTEGER;",
};

// Runs migration `version` and records it, all or nothing.
core::CoreResult<void> migrate(sqlite3* db, std::int64_t version) {
    // In SQLite, schema changes and user_version obey the transaction, which is what lets the
    // ROLLBACK below undo both.
    auto ran = sql::exec(db, "BEGIN DEFERRED");
    // Versions count from 1 and the array from 0: version 3 runs kMigrations[2], the receipts
    // table. Each later step is skipped once ran holds an error.
    if (ran) ran = sql::exec(db, kMigrations[static_cast<std::size_t>(version - 1)]);
    if (ran) ran = sql::exec(db, fmt::format("PRAGMA user_version = {}", version).c_str());
    if (ran) ran = sql::exec(db, "COMMIT");
    // SQLite ends the transaction by itself on some errors; autocommit is 0 only while one is
    // still open, and a ROLLBACK without one would be an error.
    if (!ran && sqlite3_get_autocommit(db) == 0) {
        (void)sql::exec(db, "ROLLBACK");  // the migration's own error is the one to report
    }
    return ran;
}

}  // namespace

// sqlite3_close_v2 accepts null, and with statements still unfinalized it puts off the closing
// until the last is gone.
void Store::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Store::Store(Connection connection) : db_(std::move(connection)) {}

Store::~Store() = default;

core::CoreResult<std::shared_ptr<Store>> Store::open(const std::filesystem::path& path) {
    const std::string& name = path.native();
    // c_str ends at the first NUL, so a name like "a\0b" would open "a" instead.
    if (name.find('\0') != std::string::npos) {
        return fail(CoreError::store("database path contains a NUL character"));
    }
    // SQLite creates the file but not its directories; a bare file name has no parent and skips
    // this.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(CoreError::store(ec.message()));
    }

    sqlite3* raw = nullptr;
    // The store's own mutex guards the connection, so SQLite's is not needed.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    // The handle is owned before rc is looked at, since a failed open usually still yields one
    // that must be closed.
    Connection db(raw);
    if (rc != SQLITE_OK) {
        // raw is null only when SQLite could not allocate the connection; then just the result
        // code's general text is available.
        return fail(raw ? sql::database_error(raw) : CoreError::store(sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(db.get(), 5000);

    // Where WAL cannot be used the database keeps its journal mode; that is fine. Deleted
    // content is overwritten, so that nothing the user removed stays readable in the file.
    if (auto set = sql::exec(db.get(),
                             "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                             "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON;");
        !set) {
        return fail(std::move(set).error());
    }

    std::int64_t version = 0;
    {
        // The block around this query finalizes it before the migrations start, so no read
        // statement is open while they change the schema.
        auto stmt = sql::Statement::prepare(db.get(), "PRAGMA user_version");
        if (!stmt) return fail(std::move(stmt).error());
        auto read = stmt->first([](sql::Row& row) { return row.integer(0); });
        if (!read) return fail(std::move(read).error());
        version = read->value_or(0);
    }
    // A newer program's database (above the known version) is used as it is.
    for (std::int64_t next = std::max<std::int64_t>(version, 0) + 1; next <= kSchemaVersion; ++next) {
        // A database at version 3 runs migration 4, then 5. The first failure gives up the open,
        // but the migrations before it are committed, so the next open continues from there.
        if (auto ran = migrate(db.get(), next); !ran) return fail(std::move(ran).error());
    }
    return std::shared_ptr<Store>(new Store(std::move(db)));
}

// Checking.

core::CoreResult<void> Store::check() {
    std::vector<std::string> problems;
    {
        std::lock_guard lock(mutex_);
        auto stmt = sql::Statement::prepare(db_.get(), fmt::format("PRAGMA quick_check({})", kCheckProblems));
        if (!stmt) return fail(std::move(stmt).error());
        // Read with bytes, so ill-formed text from a damaged database does not fail the list and
        // hide the problems found.
        auto found = stmt->collect([](sql::Row& row) { return row.bytes(0); });
        if (!found) return fail(std::move(found).error());
        // A sound database answers with exactly one row, "ok"; anything else is the list of
        // problems.
        if (*found != std::vector<std::string>{"ok"}) problems = std::move(*found);

        // A missing table is no damage to quick_check, so the names are compared separately. Extra
        // tables are ignored.
        auto tables = sql::Statement::prepare(db_.get(), "SELECT name FROM sqlite_schema WHERE type = 'table'");
        if (!tables) return fail(std::move(tables).error());
        auto names = tables->collect([](sql::Row& row) { return row.bytes(0); });
        if (!names) return fail(std::move(names).error());
        for (const std::string_view table : kTables) {
            if (std::find(names->begin(), names->end(), table) == names->end()) {
                problems.push_back(fmt::format("no table {}", table));
            }
        }
    }
    if (problems.empty()) return {};
    return fail(CoreError::store(fmt::to_string(fmt::join(problems, "; "))));
}

// Settings.

core::CoreResult<StoredSettings> Store::read_settings() {
    std::optional<std::string> document;
    {
        std::lock_guard lock(mutex_);
        auto stmt = sql::Statement::prepare(db_.get(), "SELECT value FROM settings WHERE key = ?1");
        if (!stmt) return fail(std::move(stmt).error());
        stmt->bind_text(1, kSettingsKey);
        // Bytes that are not UTF-8, or a value that is no text at all, are the settings reader's to
        // refuse like any other damage: the row must never keep the application from starting.
        auto read = stmt->first([](sql::Row& row) { return row.bytes(0); });
        if (!read) return fail(std::move(read).error());
        document = std::move(*read);
    }
    if (!document) return StoredSettings{};
    auto settings = core::Settings::deserialize(*document);
    if (!settings) {
        // The row stays as it is; the next save replaces it.
        core::log(Level::Warn, kTarget, "stored settings unreadable, using defaults",
                  {{"error", settings.error()}});
        // The damaged text travels with the defaults, so the caller can still see what was stored.
        // This counts as success, not as an error.
        return StoredSettings{{}, StoredSettings::Unreadable{std::move(*document), settings.error()}};
    }
    return StoredSettings{std::move(*settings), std::nullopt};
}

core::CoreResult<core::Settings> Store::load_settings() {
    auto stored = read_settings();
    if (!stored) return fail(std::move(stored).error());
    // Drops the Unreadable part, so a caller cannot tell the defaults for a damaged row from those
    // of a first start; read_settings can.
    return std::move(stored->settings);
}

core::CoreResult<void> Store::save_settings(const core::Settings& settings) {
    // Serialized before the lock is taken, and written as one row: the first save inserts it,
    // later ones replace its value.
    const std::string document = settings.serialize();
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(
        db_.get(),
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    if (!stmt) return fail(std::move(stmt).error());
    return stmt->bind_text(1, kSettingsKey).bind_text(2, document).run();
}

// Logs each damaged row once, however often its list is read. Callers run it after releasing
// mutex_, so logging does not hold up the database.
void Store::report(const std::vector<sql::Damage>& damage, const RowWords& words) {
    for (const sql::Damage& row : damage) {
        const std::string_view message = row.skipped ? words.skipped : words.repaired;
        {
            std::lock_guard lock(reported_mutex_);
            // The key is message and id, so entry 7 in the history and entry 7 in the dictionary
            // are separate, and a row first repaired and later skipped is logged again. emplace
            // gives false for a known pair.
            if (!reported_.emplace(message, row.id).second) continue;
        }
        core::log(Level::Warn, kTarget, message, {{"id", row.id}, {"error", row.problem.display()}});
    }
}

// The readable rows of a list of text pairs (id, first, second), which become replacement rules.
template <class Pair>
core::CoreResult<std::vector<Pair>> Store::readable_pairs(std::string_view query, std::string_view unreadable) {
    std::vector<sql::Damage> damage;
    auto pairs = [&]() -> core::CoreResult<std::vector<Pair>> {
        std::lock_guard lock(mutex_);
        auto stmt = sql::Statement::prepare(db_.get(), query);
        if (!stmt) return fail(std::move(stmt).error());
        // The query must yield the id first, as the damage is recorded by column 0, then the two
        // texts. With Refuse, a text with ill-formed bytes drops its row instead of becoming an
        // altered rule.
        return stmt->collect_readable([](sql::Row& row) { return Pair{row.text(1), row.text(2)}; },
                                      sql::BadText::Refuse, damage);
    }();
    // Refuse never marks a row as repaired, so the second wording stays empty.
    report(damage, {unreadable, {}});
    return pairs;
}

// Dictionary.

core::CoreResult<std::vector<core::DictionaryEntry>> Store::dictionary() {
    return readable_pairs<core::DictionaryEntry>("SELECT id, heard, written FROM dictionary ORDER BY id",
                                                 "dictionary entry unreadable, skipped");
}

core::CoreResult<void> Store::upsert_dictionary(const core::DictionaryEntry& entry) {
    std::lock_guard lock(mutex_);
    // An existing row keeps its id, time and spelling of the heard text.
    auto stmt = sql::Statement::prepare(db_.get(),
                                        "INSERT INTO dictionary (heard, written) VALUES (?1, ?2) "
                                        "ON CONFLICT (heard) DO UPDATE SET written = excluded.written");
    if (!stmt) return fail(std::move(stmt).error());
    // heard is UNIQUE COLLATE NOCASE, so after trimming " API " updates the row of "api". written
    // is stored as given, without trimming.
    return stmt->bind_text(1, core::trim(entry.heard)).bind_text(2, entry.written).run();
}

core::CoreResult<bool> Store::remove_dictionary(std::string_view heard) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), "DELETE FROM dictionary WHERE heard = ?1");
    if (!stmt) return fail(std::move(stmt).error());
    // Trimmed like the stored text, or the two would not match; the column's NOCASE also applies
    // here, so "API" removes "api".
    if (auto ran = stmt->bind_text(1, core::trim(heard)).run(); !ran) return fail(std::move(ran).error());
    // Read while mutex_ is still held, since another thread's statement would change the
    // connection's count. False means no entry matched.
    return stmt->changes() > 0;
}

// Snippets.

core::CoreResult<std::vector<core::Snippet>> Store::snippets() {
    return readable_pairs<core::Snippet>(R"(SELECT id, "trigger", body FROM snippets ORDER BY id)",
                                         "snippet unreadable, skipped");
}

core::CoreResult<void> Store::upsert_snippet(const core::Snippet& snippet) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(),
                                        R"(INSERT INTO snippets ("trigger", body) VALUES (?1, ?2) )"
                                        R"(ON CONFLICT ("trigger") DO UPDATE SET body = excluded.body)");
    if (!stmt) return fail(std::move(stmt).error());
    // The trigger follows the same rule as heard: trimmed, and matched without regard to ASCII
    // case. A match replaces only the body.
    return stmt->bind_text(1, core::trim(snippet.trigger)).bind_text(2, snippet.body).run();
}

core::CoreResult<bool> Store::remove_snippet(std::string_view trigger) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), R"(DELETE FROM snippets WHERE "trigger" = ?1)");
    if (!stmt) return fail(std::move(stmt).error());
    if (auto ran = stmt->bind_text(1, core::trim(trigger)).run(); !ran) return fail(std::move(ran).error());
    // An unknown trigger is no error; the delete succeeds and the result is false.
    return stmt->changes() > 0;
}

// History.

core::CoreResult<void> Store::add_history(const core::HistoryEntry& entry) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(),
                                        "INSERT INTO history (text, speech_ms, model_id) VALUES (?1, ?2, ?3)");
    if (!stmt) return fail(std::move(stmt).error());
    // id and created_at are left to the table, which fills in the next id and the current time. A
    // speech_ms above the signed range is stored as its top.
    return stmt->bind_text(1, entry.text).bind_unsigned(2, entry.speech_ms).bind_text(3, entry.model_id).run();
}

core::CoreResult<std::vector<HistoryItem>> Store::history(std::optional<std::string_view> query,
                                                          std::uint64_t limit) {
    // No query gives the pattern "%%", which matches every text, so one statement serves both
    // uses. LIKE ignores ASCII case, so "Note" also finds "note".
    const std::string pattern = sql::like_pattern(query.value_or(""));
    std::vector<sql::Damage> damage;
    auto items = [&]() -> core::CoreResult<std::vector<HistoryItem>> {
        std::lock_guard lock(mutex_);
        auto stmt = sql::Statement::prepare(db_.get(),
                                            "SELECT id, created_at, text, speech_ms, model_id FROM history "
                                            "WHERE text LIKE ?1 ESCAPE '\\' ORDER BY id DESC LIMIT ?2");
        if (!stmt) return fail(std::move(stmt).error());
        // A limit of 0 gives an empty list; one above the signed range is capped, since SQLite
        // would take a negative limit as none at all.
        stmt->bind_text(1, pattern).bind_unsigned(2, limit);
        return stmt->collect_readable(
            [](sql::Row& row) {
                return HistoryItem{row.integer(0), row.integer(1), row.text(2), row.quantity(3), row.text(4)};
            },
            sql::BadText::Repair, damage);
    }();
    report(damage, {"history entry unreadable, skipped", "history entry not UTF-8, repaired"});
    return items;
}

core::CoreResult<void> Store::delete_history(std::int64_t id) {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), "DELETE FROM history WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt).error());
    // Deleting an id that does not exist succeeds too.
    return stmt->bind_int(1, id).run();
}

core::CoreResult<void> Store::clear_history() {
    std::lock_guard lock(mutex_);
    return sql::exec(db_.get(), "DELETE FROM history");
}

// Wiping.

core::CoreResult<void> Store::wipe_all() {
    std::lock_guard lock(mutex_);
    // Each delete commits by itself; the first failure stops the rest. The cascades empty
    // note_versions and meeting_segments.
    auto wiped = sql::exec(db_.get(),
                           "DELETE FROM history; DELETE FROM dictionary; DELETE FROM snippets; "
                           "DELETE FROM settings; DELETE FROM notes; DELETE FROM meetings; "
                           "DELETE FROM receipts;");
    // The deletes before a failure stay done, and the log is then not truncated.
    if (!wiped) return wiped;
    // The write-ahead log still holds earlier images of the wiped pages: copy everything back
    // into the (zeroed) database file and cut the log to nothing.
    if (sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
        // The rows are already gone here; the error says that the log could not be emptied, for
        // instance because another connection is still reading.
        return fail(sql::database_error(db_.get()));
    }
    return {};
}

// The worker's ports. They log after the store has returned, outside its mutex, and never
// report a failure to the worker.

void StoreHistory::record(const core::HistoryEntry& entry) {
    if (auto added = store_->add_history(entry); !added) {
        core::log(Level::Warn, kTarget, "could not write history", {{"error", added.error().display()}});
    }
}

// Unlike the calls below, this one returns its error, because they take the meeting id it yields.
core::CoreResult<std::int64_t> StoreMeetings::begin(std::string_view title) { return store_->begin_meeting(title); }

void StoreMeetings::segment(std::int64_t meeting_id, std::uint64_t start_ms,
                            const std::optional<std::string>& speaker, std::string_view text) {
    // There is no retry here, so a segment that fails is missing from the meeting.
    if (auto added = store_->add_meeting_segment(meeting_id, start_ms, speaker, text); !added) {
        core::log(Level::Warn, kTarget, "could not write a meeting segment", {{"error", added.error().display()}});
    }
}

void StoreMeetings::computer_audio_missing(std::int64_t meeting_id, std::uint64_t from_ms) {
    if (auto noted = store_->set_computer_audio_missing(meeting_id, from_ms); !noted) {
        core::log(Level::Warn, kTarget, "could not note that the other people are missing from the meeting",
                  {{"error", noted.error().display()}});
    }
}

void StoreMeetings::end(std::int64_t meeting_id, std::uint64_t duration_ms) {
    if (auto ended = store_->end_meeting(meeting_id, duration_ms); !ended) {
        core::log(Level::Warn, kTarget, "could not close the meeting", {{"error", ended.error().display()}});
    }
}

}  // namespace nv::store
