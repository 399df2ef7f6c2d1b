/*
 * Exercises the store against real database files: opening and migrating them, checking them for
 * damage, and reading and writing settings, word pairs, history, notes and meetings. The opening
 * tests build their files by hand, from old schema scripts or plain bytes, while the StoreTest
 * fixture starts each test on a new, empty database. Many tests use a RawDb connection beside the
 * store, to plant values the store would not write itself or to see what it really wrote. Where
 * the store is meant to carry on after a failure, captured log records are compared as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "nv/core/log.hpp"
#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"
#include "raw_db.hpp"

namespace nv::store {
namespace {

using core::DictionaryEntry;
using core::HistoryEntry;
using core::Snippet;
using testing::file_bytes;
using testing::RawDb;

// SQLite integers are signed and 64 bits wide, so this is the largest number a column can hold;
// larger unsigned values are expected to be cut down to it.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Records a test failure and returns null when opening fails. ASSERT_TRUE cannot be used here,
// since it returns without a value, so callers that go on to use the store have to check the
// pointer themselves.
std::shared_ptr<Store> open_store(const std::filesystem::path& path) {
    auto store = Store::open(path);
    EXPECT_TRUE(store) << store.error().diagnostic();
    return store ? *store : nullptr;
}

// The schema as each earlier version of the program left it, with a row in every table.
const char* const kVersion1 = R"(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE dictionary (id INTEGER PRIMARY KEY, heard TEXT NOT NULL UNIQUE COLLATE NOCASE,
    written TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT (unixepoch()));
CREATE TABLE snippets (id INTEGER PRIMARY KEY, "trigger" TEXT NOT NULL UNIQUE COLLATE NOCASE,
    body TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT (unixepoch()));
CREATE TABLE history (id INTEGER PRIMARY KEY, created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    text TEXT NOT NULL, speech_ms INTEGER NOT NULL, model_id TEXT NOT NULL);
CREATE INDEX history_created_at ON history (created_at DESC);
INSERT INTO dictionary (heard, written) VALUES ('nolvane', 'Nolvane');
INSERT INTO snippets ("trigger", body) VALUES ('sig', 'Best, A.');
INSERT INTO history (text, speech_ms, model_id) VALUES ('old dictation', 1200, 'tiny');
PRAGMA user_version = 1;
)";
// Holds only what version 2 added, so it must run on top of the version 1 script. The child rows
// refer to note 1 and meeting 1, the ids that the first insert into each empty table receives.
const char* const kVersion2 = R"(
CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', body TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL DEFAULT (unixepoch()), updated_at INTEGER NOT NULL DEFAULT (unixepoch()));
CREATE TABLE note_versions (id INTEGER PRIMARY KEY,
    note_id INTEGER NOT NULL REFERENCES notes (id) ON DELETE CASCADE, body TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()));
CREATE TABLE meetings (id INTEGER PRIMARY KEY, title TEXT NOT NULL,
    started_at INTEGER NOT NULL DEFAULT (unixepoch()), duration_ms INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'recording', summary TEXT, action_items TEXT NOT NULL DEFAULT '[]');
CREATE TABLE meeting_segments (id INTEGER PRIMARY KEY,
    meeting_id INTEGER NOT NULL REFERENCES meetings (id) ON DELETE CASCADE,
    start_ms INTEGER NOT NULL, text TEXT NOT NULL);
CREATE INDEX notes_updated_at ON notes (updated_at DESC);
CREATE INDEX note_versions_note ON note_versions (note_id, id DESC);
CREATE INDEX meetings_started_at ON meetings (started_at DESC);
CREATE INDEX meeting_segments_meeting ON meeting_segments (meeting_id, start_ms);
INSERT INTO notes (title, body) VALUES ('Groceries', 'milk');
INSERT INTO note_versions (note_id, body) VALUES (1, 'bread');
INSERT INTO meetings (title) VALUES ('Standup');
INSERT INTO meeting_segments (meeting_id, start_ms, text) VALUES (1, 500, 'good morning');
PRAGMA user_version = 2;
)";
const char* const kVersion3 = R"(
CREATE TABLE receipts (id INTEGER PRIMARY KEY, created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    kind TEXT NOT NULL, destination TEXT NOT NULL, bytes INTEGER NOT NULL,
    details TEXT NOT NULL DEFAULT '[]', ok INTEGER NOT NULL DEFAULT 1);
CREATE INDEX receipts_created_at ON receipts (created_at DESC);
INSERT INTO receipts (kind, destination, bytes, details) VALUES ('speech', 'api.example.com', 42, '["clip"]');
PRAGMA user_version = 3;
)";
// The segment planted by version 2 already exists when this column is added, so its speaker is
// NULL and reads back as no speaker.
const char* const kVersion4 = R"(
ALTER TABLE meeting_segments ADD COLUMN speaker TEXT;
PRAGMA user_version = 4;
)";

// Builds a database of the given version by running the first scripts in order: version 3 runs
// kVersion1, kVersion2 and kVersion3. The version must lie between 0 and 4, the number of scripts.
// The raw connection closes on return, so the store later opens a file nobody else is using.
void write_old_schema(const std::filesystem::path& path, int version) {
    RawDb raw(path);
    const char* const steps[] = {kVersion1, kVersion2, kVersion3, kVersion4};
    for (int v = 0; v < version; ++v) raw.exec(steps[v]);
}

TEST(StoreOpen, CreatesFolderAndCompleteSchema) {
    nv::testing::TempDir dir;
    const auto path = dir / "a" / "b" / "nolvane.db";
    const auto store = open_store(path);
    ASSERT_TRUE(store);
    // The log file exists while a connection is using write-ahead logging, so its presence shows
    // that the store switched the database to that mode.
    EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));

    RawDb raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 5);
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"dictionary", "history", "meeting_segments", "meetings", "note_versions",
                                        "notes", "receipts", "settings", "snippets"}));
    // Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY constraints have no SQL text;
    // the filter leaves them out and keeps only those created by name.
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"history_created_at", "meeting_segments_meeting", "meetings_started_at",
                                        "note_versions_note", "notes_updated_at", "receipts_created_at"}));
    // The highest cid is the last column. A column added by ALTER TABLE goes to the end, so these
    // two checks find what the last two migrations added.
    EXPECT_EQ(raw.text("SELECT name FROM pragma_table_info('meeting_segments') ORDER BY cid DESC LIMIT 1"), "speaker");
    EXPECT_EQ(raw.text("SELECT name FROM pragma_table_info('meetings') ORDER BY cid DESC LIMIT 1"),
              "computer_audio_missing_from_ms");
}

// Starts from every older version in turn and expects each to end at version 5 with its rows
// intact. A file of version 1 passes through all the later migrations, one of version 4 only
// through the last.
TEST(StoreOpen, UpgradesOlderVersionsInPlace) {
    for (int version = 1; version <= 4; ++version) {
        SCOPED_TRACE(version);
        nv::testing::TempDir dir;
        const auto path = dir / "nolvane.db";
        write_old_schema(path, version);

        auto store = open_store(path);
        ASSERT_TRUE(store);
        EXPECT_EQ(RawDb(path).integer("PRAGMA user_version"), 5);

        EXPECT_EQ(*store->dictionary(), (std::vector<DictionaryEntry>{{"nolvane", "Nolvane"}}));
        EXPECT_EQ(*store->snippets(), (std::vector<Snippet>{{"sig", "Best, A."}}));
        const auto history = store->history(std::nullopt, 10);
        ASSERT_TRUE(history);
        ASSERT_EQ(history->size(), 1u);
        EXPECT_EQ((*history)[0].text, "old dictation");
        EXPECT_EQ((*history)[0].speech_ms, 1200u);
        // Notes and meetings have planted rows only from version 2 on, and receipts only from
        // version 3. In older files the migration creates those tables empty, so there is nothing
        // to compare.
        if (version >= 2) {
            EXPECT_EQ(store->note(1)->body, "milk");
            EXPECT_EQ(store->note_versions(1)->size(), 1u);
            const auto segments = store->meeting_segments(1);
            ASSERT_TRUE(segments);
            EXPECT_EQ(*segments, (std::vector<MeetingSegment>{{500, std::nullopt, "good morning"}}));
            EXPECT_EQ(store->meeting(1)->computer_audio_missing_from_ms, std::nullopt);
        }
        if (version >= 3) {
            const auto receipts = store->receipts(10);
            ASSERT_TRUE(receipts);
            ASSERT_EQ(receipts->size(), 1u);
            EXPECT_EQ((*receipts)[0].details, std::vector<std::string>{"clip"});
        }
        // What the later migrations added works.
        auto meeting = store->begin_meeting("new");
        // A file from any starting version must now accept a speaker, a missing-audio time and a
        // receipt, which shows that the new columns and tables are there and usable.
        ASSERT_TRUE(meeting);
        EXPECT_TRUE(store->add_meeting_segment(*meeting, 0, std::string("You"), "hi"));
        EXPECT_TRUE(store->set_computer_audio_missing(*meeting, 0));
        EXPECT_TRUE(store->add_receipt({"host", {}, 1, core::ReceiptKind::Text, true}));
    }
}

// Version 5 is the current one and 9 stands for a file from a newer program. Both must open with
// their rows kept and their number unchanged; in particular, 9 must not be set back to 5.
TEST(StoreOpen, CurrentOrNewerVersionIsLeftAsItIs) {
    for (const std::int64_t version : {5, 9}) {
        SCOPED_TRACE(version);
        nv::testing::TempDir dir;
        const auto path = dir / "nolvane.db";
        // The returned pointer is dropped at the end of this statement, so the store is gone
        // before the raw connection changes the version.
        ASSERT_TRUE(open_store(path));
        {
            RawDb raw(path);
            raw.exec("INSERT INTO history (text, speech_ms, model_id) VALUES ('kept', 1, 'm'); PRAGMA user_version = " +
                     std::to_string(version));
        }
        auto store = open_store(path);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->history(std::nullopt, 10)->size(), 1u);
        EXPECT_EQ(RawDb(path).integer("PRAGMA user_version"), version);
    }
}

TEST(StoreOpen, NegativeVersionCountsAsNew) {
    nv::testing::TempDir dir;
    const auto path = dir / "nolvane.db";
    // Opening the path creates the file, and setting the version makes it a database without any
    // tables. The store must then build the full schema, just as it would for version 0.
    RawDb(path).exec("PRAGMA user_version = -1");
    ASSERT_TRUE(open_store(path));
    EXPECT_EQ(RawDb(path).integer("PRAGMA user_version"), 5);
}

// Plants the column that the step from version 3 to 4 adds, while the file still says version 3.
// That step then fails on the duplicate name, opening reports SQLite's message, and both the
// version and the existing receipt stay as they were.
TEST(StoreOpen, FailedMigrationKeepsTheLastCommittedVersion) {
    nv::testing::TempDir dir;
    const auto path = dir / "nolvane.db";
    write_old_schema(path, 3);
    RawDb(path).exec("ALTER TABLE meeting_segments ADD COLUMN speaker TEXT");

    auto store = Store::open(path);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), core::CoreError::store("duplicate column name: speaker"));
    RawDb raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 3);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM receipts"), 1);
}

TEST(StoreOpen, NotADatabaseIsReportedAndNeverTouched) {
    nv::testing::TempDir dir;
    const auto path = dir / "nolvane.db";
    // A block of x bytes lacks the header that every SQLite file begins with, so SQLite refuses it
    // when it first reads the file.
    const std::string content(4096, 'x');
    nv::testing::write_file(path, content);

    auto store = Store::open(path);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), core::CoreError::store("file is not a database"));
    // The user's file must come through byte for byte, and no log may appear beside it, so nothing
    // may be written before the file is known to be a database.
    EXPECT_EQ(file_bytes(path), content);
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

TEST(StoreOpen, UnusablePathsAreStoreErrors) {
    nv::testing::TempDir dir;
    nv::testing::write_file(dir / "plain", "a file, not a folder");
    // Three ways a path can fail: its parent is a plain file, so no folder can be made there; it
    // is itself a folder; or its name contains a NUL byte. The explicit length 3 is needed for the
    // last, because a string built from the literal alone would stop at "a".
    const std::filesystem::path paths[] = {dir / "plain" / "nolvane.db", dir.path(), dir / std::string("a\0b", 3)};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto store = Store::open(path);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().kind(), core::ErrorKind::Store);
        EXPECT_FALSE(store.error().message().empty());
    }
}

// Damage that opening does not notice: the check names it, and what is undamaged still reads.
TEST(StoreCheck, FindsOverwrittenPagesAndMissingTables) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        std::string problem;  // a part of the check's message; "" for a sound file
    };
    const Case cases[] = {
        {"sound", [](const std::filesystem::path&) {}, ""},
        {"a page overwritten",
         [](const std::filesystem::path& path) {
             std::int64_t page = 0;
             std::int64_t size = 0;
             {
                 // The scope closes this connection before the file is read and rewritten as plain
                 // bytes, so SQLite is not holding the file while its pages are replaced.
                 RawDb raw(path);
                 page = raw.integer("SELECT rootpage FROM sqlite_schema WHERE name = 'notes'");
                 size = raw.integer("PRAGMA page_size");
             }
             std::string bytes = file_bytes(path);
             // Makes sure the whole page lies inside the file before it is filled. A failure here
             // leaves only the lambda, not the test around it.
             ASSERT_GE(static_cast<std::int64_t>(bytes.size()), page * size);
             // SQLite numbers pages from 1, so page p starts at byte (p - 1) * size: with pages of
             // 4096 bytes, page 3 covers bytes 8192 to 12287. Only the root page of the notes
             // table is overwritten; the header and the schema on page 1 stay intact, so the file
             // still opens.
             std::fill_n(bytes.begin() + (page - 1) * size, size, '\xA5');
             nv::testing::write_file(path, bytes);
         },
         "database disk image is malformed"},
        {"a table dropped", [](const std::filesystem::path& path) { RawDb(path).exec("DROP TABLE meetings"); },
         "no table meetings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nv::testing::TempDir dir;
        const auto path = dir / "nolvane.db";
        {
            // The store lives only in this scope. When the last connection to a database in
            // write-ahead mode closes, SQLite moves the log into the main file, so the damage that
            // follows hits the complete data and no leftover log can cover it up.
            auto store = open_store(path);
            core::Settings settings;
            settings.model_id = "kept";
            ASSERT_TRUE(store->save_settings(settings));
            ASSERT_TRUE(store->create_note("Groceries", "milk"));
        }
        c.damage(path);

        auto store = open_store(path);
        ASSERT_TRUE(store);
        const auto checked = store->check();
        if (c.problem.empty()) {
            EXPECT_TRUE(checked) << checked.error().diagnostic();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().kind(), core::ErrorKind::Store);
            EXPECT_NE(checked.error().message().find(c.problem), std::string::npos) << checked.error().message();
        }
        // Settings are kept in a table that none of the cases touches, so they must load even
        // where check() has just failed.
        EXPECT_EQ(store->load_settings()->model_id, "kept");
    }
}

// Gives each test a store on a new database, with the path at hand for raw connections. The store
// is declared after the folder, so it is destroyed first and lets go of the file before the folder
// object goes.
class StoreTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the store
    // without checking it for null.
    void SetUp() override { store = open_store(path()); ASSERT_TRUE(store); }
    std::filesystem::path path() const { return dir / "nolvane.db"; }

    nv::testing::TempDir dir;
    std::shared_ptr<Store> store;
};

TEST_F(StoreTest, SettingsRoundTripAsOneRow) {
    RawDb raw(path());
    // Loading from an empty table gives the defaults and writes nothing: the row appears only with
    // the first save.
    EXPECT_EQ(*store->load_settings(), core::Settings{});
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM settings"), 0);

    core::Settings settings;
    settings.model_id = "whisper-small";
    settings.language.reset();
    ASSERT_TRUE(store->save_settings(settings));
    // The second save must replace the first under the same key, which leaves one row holding the
    // whole document as it was last serialized.
    settings.theme = core::Theme::Dark;
    ASSERT_TRUE(store->save_settings(settings));
    EXPECT_EQ(raw.column("SELECT key FROM settings"), std::vector<std::string>{"settings"});
    EXPECT_EQ(raw.text("SELECT value FROM settings"), settings.serialize());
    EXPECT_EQ(*store->load_settings(), settings);
}

TEST_F(StoreTest, UnreadableSettingsGiveDefaultsAndOneWarning) {
    core::Settings saved;
    saved.model_id = "custom";
    const std::string document = saved.serialize();
    constexpr const char* kBound = "UPDATE settings SET value = ?1";
    struct Case {
        std::string plant;                 // SQL that damages the stored value
        std::optional<std::string> bound;  // its ?1
        bool readable;
    };
    // A document followed by "x" is refused as a whole, though its beginning is valid, while
    // trailing spaces and line breaks are allowed in JSON and change nothing. A hotkey of the
    // wrong type also costs the whole document, not just that one field.
    const Case cases[] = {
        {kBound, "not json", false},
        {kBound, document + "x", false},
        {kBound, "{\"hotkey\":5}", false},
        {kBound, document + "  \n\r\t", true},
        // Bytes that are not UTF-8, inside a string and before anything else, and values that
        // are no text.
        {"UPDATE settings SET value = CAST(X'7B22686F746B6579223A2241FF42227D' AS TEXT)", {}, false},
        {"UPDATE settings SET value = CAST(X'FF' AS TEXT)", {}, false},
        {"UPDATE settings SET value = X'00FF'", {}, false},
        {"UPDATE settings SET value = 5", {}, false},
    };
    RawDb raw(path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plant + " " + c.bound.value_or(""));
        // Saves a good document before each case, because the damage is done by an UPDATE, which
        // needs a row to act on, and because the case before has left its own value there.
        ASSERT_TRUE(store->save_settings(saved));
        if (c.bound) {
            raw.exec_bound(c.plant, *c.bound);
        } else {
            raw.exec(c.plant);
        }
        // Hex shows the exact bytes whatever the column type: X'00FF' gives "00FF", and the number
        // 5 gives "35", the code of its digit. The unreadable text handed back is later compared
        // in the same form.
        const std::string stored = raw.text("SELECT hex(value) FROM settings");

        // Capturing starts after the save and the planting, so the one warning expected below can
        // only come from the read.
        core::LogCapture logs;
        const auto loaded = store->read_settings();
        ASSERT_TRUE(loaded) << loaded.error().diagnostic();
        // Damage is not an error of the call: read_settings still succeeds, with the defaults in
        // place of the stored document, and the separate unreadable member tells the caller what
        // happened.
        EXPECT_EQ(loaded->settings, c.readable ? saved : core::Settings{});
        const auto warnings = logs.find("stored settings unreadable, using defaults");
        ASSERT_EQ(warnings.size(), c.readable ? 0u : 1u);
        ASSERT_EQ(loaded->unreadable.has_value(), !c.readable);
        if (!c.readable) {
            EXPECT_EQ(warnings[0].level, core::Level::Warn);
            EXPECT_EQ(warnings[0].target, "nv_store");
            ASSERT_NE(warnings[0].field("error"), nullptr);
            EXPECT_FALSE(warnings[0].field("error")->empty());
            // What was stored, byte for byte, for the caller to keep before anything replaces it.
            std::string hex;
            // The cast matters for bytes from 0x80 up: where char is signed, 0xFF would be
            // formatted as a negative number instead of "FF".
            for (const char byte : loaded->unreadable->text) hex += fmt::format("{:02X}", static_cast<unsigned char>(byte));
            EXPECT_EQ(hex, stored);
            EXPECT_EQ(loaded->unreadable->error, *warnings[0].field("error"));
        }
        EXPECT_EQ(raw.text("SELECT hex(value) FROM settings"), stored) << "the row stays as it was";
    }
}

// The dictionary and the snippets behave alike: one scenario over both.
struct PairTable {
    const char* name;
    // These take the store as an argument rather than holding one, so the same constant table
    // serves each test with its own store.
    std::function<core::CoreResult<void>(Store&, const std::string&, const std::string&)> upsert;
    std::function<std::vector<std::pair<std::string, std::string>>(Store&)> list;
    std::function<core::CoreResult<bool>(Store&, const std::string&)> remove;
    const char* id_of;  // SQL for the id of the row "Nolvane"
    const char* first;   // the columns of the pair
    const char* second;
    const char* unreadable;  // the warning for a row left out
};

const PairTable kPairTables[] = {
    {"dictionary",
     [](Store& s, const std::string& a, const std::string& b) { return s.upsert_dictionary({a, b}); },
     [](Store& s) {
         std::vector<std::pair<std::string, std::string>> out;
         // The list is held in a local before the loop. Looping straight over the dereferenced
         // result can leave the loop reading from a temporary that is already destroyed.
         const auto entries = *s.dictionary();
         for (const auto& e : entries) out.emplace_back(e.heard, e.written);
         return out;
     },
     [](Store& s, const std::string& a) { return s.remove_dictionary(a); },
     "SELECT id FROM dictionary WHERE heard = 'nolvane'", "heard", "written", "dictionary entry unreadable, skipped"},
    {"snippets",
     [](Store& s, const std::string& a, const std::string& b) { return s.upsert_snippet({a, b}); },
     [](Store& s) {
         std::vector<std::pair<std::string, std::string>> out;
         const auto entries = *s.snippets();
         for (const auto& e : entries) out.emplace_back(e.trigger, e.body);
         return out;
     },
     [](Store& s, const std::string& a) { return s.remove_snippet(a); },
     R"(SELECT id FROM snippets WHERE "trigger" = 'nolvane')", "trigger", "body", "snippet unreadable, skipped"},
};

// A key is trimmed and compared without regard to case. Writing it again changes the second column
// but keeps the id, the place in the list and the spelling that came first.
TEST_F(StoreTest, UpsertKeepsRowIdAndFirstSpelling) {
    RawDb raw(path());
    for (const auto& table : kPairTables) {
        SCOPED_TRACE(table.name);
        ASSERT_TRUE(table.upsert(*store, "zebra", "Zebra"));
        // The key is surrounded by a space, a tab and a no-break space, and all of them must go:
        // the list below shows plain "Nolvane".
        ASSERT_TRUE(table.upsert(*store, " \t Nolvane\u00a0 ", " first "));
        ASSERT_TRUE(table.upsert(*store, "apple", "Apple"));
        // The query asks for 'nolvane' and still finds "Nolvane", since the key column compares
        // without regard to case.
        const std::int64_t id = raw.integer(table.id_of);

        ASSERT_TRUE(table.upsert(*store, "nolvane", "second"));
        EXPECT_EQ(raw.integer(table.id_of), id);
        using List = std::vector<std::pair<std::string, std::string>>;
        // The order is that of first insertion, not of the alphabet: "zebra" stays ahead of
        // "apple", and the updated row keeps its place between them.
        EXPECT_EQ(table.list(*store), (List{{"zebra", "Zebra"}, {"Nolvane", "second"}, {"apple", "Apple"}}));

        // Wildcards in a key are plain characters: nothing else goes.
        EXPECT_FALSE(*table.remove(*store, "%"));
        // Removal trims and ignores case just as upsert does, and its result says whether a row
        // was there: true the first time, false once it is gone.
        EXPECT_TRUE(*table.remove(*store, "  NOLVANE "));
        EXPECT_FALSE(*table.remove(*store, "NOLVANE"));
        EXPECT_EQ(table.list(*store), (List{{"zebra", "Zebra"}, {"apple", "Apple"}}));
    }
}

// One damaged entry must not cost the others, nor the start of the application that reads them.
TEST_F(StoreTest, AnUnreadableEntryIsLeftOutWithAWarningNamingIt) {
    RawDb raw(path());
    for (const auto& table : kPairTables) {
        SCOPED_TRACE(table.name);
        for (const char* key : {"a", "b", "c", "d"}) ASSERT_TRUE(table.upsert(*store, key, std::string(key) + "!"));
        // The column name is put in double quotes because "trigger" is an SQL keyword; the quotes
        // do no harm to "heard".
        const auto id_of = [&](const char* key) {
            return raw.integer(fmt::format(R"(SELECT id FROM {} WHERE "{}" = '{}')", table.name, table.first, key));
        };
        const std::int64_t b = id_of("b");
        const std::int64_t c = id_of("c");
        // Row b gets an "a" followed by the byte FF, which is never valid in UTF-8. The CAST only
        // relabels the bytes as text and does not check them, so the bad value gets into the
        // second column.
        raw.exec(fmt::format(R"(UPDATE {} SET "{}" = CAST(X'61FF' AS TEXT) WHERE id = {})", table.name, table.second, b));
        // Row c gets a blob as its key. A TEXT column does not convert blobs, so the value keeps
        // its type and fails by type rather than by encoding.
        raw.exec(fmt::format(R"(UPDATE {} SET "{}" = X'00' WHERE id = {})", table.name, table.first, c));

        core::LogCapture logs;
        using List = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(table.list(*store), (List{{"a", "a!"}, {"d", "d!"}}));
        const auto warned = logs.find(table.unreadable);
        // One warning for each damaged row, b before c. The index in the message counts result
        // columns from 0, so the key is at 1 and the second column at 2.
        ASSERT_EQ(warned.size(), 2u);
        EXPECT_EQ(warned[0].level, core::Level::Warn);
        EXPECT_EQ(warned[0].target, "nv_store");
        EXPECT_EQ(*warned[0].field("id"), std::to_string(b));
        EXPECT_EQ(*warned[0].field("error"),
                  fmt::format("storage problem: Invalid UTF-8 text at index: 2, name: {}", table.second));
        EXPECT_EQ(*warned[1].field("id"), std::to_string(c));
        EXPECT_EQ(*warned[1].field("error"),
                  fmt::format("storage problem: Invalid column type Blob at index: 1, name: {}", table.first));
        // The damaged rows stay, for a later version or the user to mend.
        EXPECT_EQ(raw.integer(fmt::format("SELECT COUNT(*) FROM {}", table.name)), 4);
    }
}

TEST_F(StoreTest, HistorySearchTakesTheTextLiterally) {
    // The texts come in pairs that differ only where a wildcard would matter. As LIKE patterns,
    // "50%" would also find "500 off" and "a_b" would also find "axb", so an unescaped search
    // shows up at once.
    const std::vector<std::string> texts = {"50% off", "500 off", "a_b", "axb", R"(back\slash)", "backslash",
                                            "Hello world"};
    for (const auto& text : texts) ASSERT_TRUE(store->add_history({text, 10, "m"}));

    struct Case {
        std::optional<std::string_view> query;
        std::vector<std::string> found;  // newest first
    };
    // The backslash cases matter because a character used for escaping must itself be escaped.
    // "hello" finding "Hello world" shows that case is ignored, and an empty query lists
    // everything, just like no query.
    const Case cases[] = {
        {"50%", {"50% off"}},
        {"%", {"50% off"}},
        {"a_b", {"a_b"}},
        {"_", {"a_b"}},
        {R"(\)", {R"(back\slash)"}},
        {R"(k\s)", {R"(back\slash)"}},
        {"hello", {"Hello world"}},
        {"nothing", {}},
        {std::nullopt, {"Hello world", "backslash", R"(back\slash)", "axb", "a_b", "500 off", "50% off"}},
        {"", {"Hello world", "backslash", R"(back\slash)", "axb", "a_b", "500 off", "50% off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.value_or("<none>"));
        // The limit is larger than SQLite's signed integers can express, and must still simply
        // mean that all matching rows come back.
        const auto items = store->history(c.query, kU64Max);
        ASSERT_TRUE(items) << items.error().diagnostic();
        std::vector<std::string> found;
        for (const auto& item : *items) found.push_back(item.text);
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(StoreTest, HistoryNewestFirstWithLimitsAndIntegerBounds) {
    ASSERT_TRUE(store->add_history({"one", 100, "tiny"}));
    // Too large for the column, so it is stored as the largest signed value. The raw query below
    // confirms that the cut happens on writing and not only on reading.
    ASSERT_TRUE(store->add_history({"two", kU64Max, "tiny"}));
    ASSERT_TRUE(store->add_history({"three", 300, "base"}));

    const auto latest = store->history(std::nullopt, 2);
    ASSERT_TRUE(latest);
    ASSERT_EQ(latest->size(), 2u);
    EXPECT_EQ((*latest)[0].text, "three");
    EXPECT_EQ((*latest)[0].model_id, "base");
    EXPECT_EQ((*latest)[1].text, "two");
    EXPECT_EQ((*latest)[1].speech_ms, static_cast<std::uint64_t>(kI64Max));
    // Rows added this quickly can share a created_at, which counts whole seconds, so the order
    // must also hold between rows of the same second.
    EXPECT_GT((*latest)[0].id, (*latest)[1].id);
    EXPECT_GT((*latest)[0].created_at, 1'600'000'000);
    EXPECT_TRUE(store->history(std::nullopt, 0)->empty());

    RawDb raw(path());
    EXPECT_EQ(raw.integer("SELECT speech_ms FROM history WHERE text = 'two'"), kI64Max);
    // A negative duration has no unsigned counterpart. It must read as 0 and not wrap around to a
    // huge number.
    raw.exec("UPDATE history SET speech_ms = -5 WHERE text = 'one'");
    EXPECT_EQ(store->history("one", 1)->at(0).speech_ms, 0u);
}

TEST_F(StoreTest, DeletingHistoryRemovesExactlyThatRow) {
    for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(store->add_history({text, 1, "m"}));
    const auto items = *store->history(std::nullopt, 10);
    // The list is newest first, c, b, a, so index 1 is "b", and its neighbours on both sides must
    // survive.
    ASSERT_TRUE(store->delete_history(items[1].id));
    // Deleting an id that does not exist counts as success and removes nothing.
    ASSERT_TRUE(store->delete_history(12345));
    const auto left = *store->history(std::nullopt, 10);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].text, "c");
    EXPECT_EQ(left[1].text, "a");

    ASSERT_TRUE(store->clear_history());
    EXPECT_TRUE(store->history(std::nullopt, 10)->empty());
}

// Puts a recognisable text into many tables, wipes, and then searches the raw bytes of both the
// database file and its log. Counting rows would not be enough, because deleted content can remain
// in a file's pages after its rows are gone.
TEST_F(StoreTest, WipeEmptiesEveryTableAndLeavesNothingReadable) {
    const std::string secret = "zq-secret-";
    ASSERT_TRUE(store->save_settings(core::Settings{}));
    ASSERT_TRUE(store->upsert_dictionary({secret + "heard", "written"}));
    ASSERT_TRUE(store->upsert_snippet({secret + "trigger", "body"}));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(store->add_history({secret + std::to_string(i), 1, "m"}));
    // Deleted before the wipe: must not survive in a free page either.
    ASSERT_TRUE(store->delete_history(store->history(std::nullopt, 1)->at(0).id));
    auto note = store->create_note("title", secret + "note");
    ASSERT_TRUE(note);
    // Replaces the note's body, so the earlier text with the secret is no longer the current one
    // and must disappear all the same.
    ASSERT_TRUE(store->update_note(note->id, "title", "newer"));
    const auto meeting = *store->begin_meeting("meeting");
    ASSERT_TRUE(store->add_meeting_segment(meeting, 0, std::nullopt, secret + "segment"));
    // Some of it in the database file itself, some only in the write-ahead log.
    RawDb(path()).exec("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(store->add_receipt({"host", {secret + "detail"}, 1, core::ReceiptKind::Text, true}));
    // Shows that the search finds the text before the wipe; without this, the final checks would
    // also pass if it had never reached the file.
    ASSERT_NE(file_bytes(path()).find(secret), std::string::npos);

    ASSERT_TRUE(store->wipe_all());

    RawDb raw(path());
    for (const char* table : {"history", "dictionary", "snippets", "settings", "notes", "note_versions", "meetings",
                              "meeting_segments", "receipts"}) {
        EXPECT_EQ(raw.integer(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    // Only the content goes: the schema keeps its version, and the store stays usable through the
    // same connection.
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 5);
    EXPECT_EQ(*store->load_settings(), core::Settings{});
    // With the table empty, ids start again from 1, so not even the number of earlier notes can be
    // read from a new one.
    EXPECT_EQ(store->create_note("again", "")->id, 1);

    // The log is searched as well as the main file, since it could still hold older copies of
    // pages. If there is no log, file_bytes returns "" and the check passes.
    const std::string wal = file_bytes(path().string() + "-wal");
    EXPECT_EQ(wal.find(secret), std::string::npos);
    EXPECT_EQ(file_bytes(path()).find(secret), std::string::npos);
}

// Drives the two sinks first with a working database and then with one that refuses their writes.
// The calls made in the second half return no error to look at, so the log is the only place where
// a failure can be seen.
TEST_F(StoreTest, SinksWriteThroughAndOnlyLogFailures) {
    StoreHistory history(store);
    StoreMeetings meetings(store);
    history.record({"dictated", 900, "tiny"});
    const auto id = meetings.begin("  Weekly ");
    ASSERT_TRUE(id);
    meetings.segment(*id, 1500, std::string("You"), "hello");
    meetings.computer_audio_missing(*id, 1750);
    meetings.end(*id, 2000);

    EXPECT_EQ(store->history(std::nullopt, 5)->at(0).text, "dictated");
    const auto meeting = *store->meeting(*id);
    EXPECT_EQ(meeting.title, "Weekly");
    EXPECT_EQ(meeting.status, MeetingStatus::Done);
    EXPECT_EQ(meeting.duration_ms, 2000u);
    EXPECT_EQ(meeting.computer_audio_missing_from_ms, 1750u);
    EXPECT_EQ(*store->meeting_segments(*id), (std::vector<MeetingSegment>{{1500, "You", "hello"}}));

    RawDb raw(path());
    // The triggers abort each insert into history and each update of meetings, which makes the
    // writes fail with a known message while the database itself stays sound.
    raw.exec("CREATE TRIGGER no_history BEFORE INSERT ON history BEGIN SELECT RAISE(ABORT, 'history refused'); END;"
             "CREATE TRIGGER no_update BEFORE UPDATE ON meetings BEGIN SELECT RAISE(ABORT, 'update refused'); END;");
    core::LogCapture logs;
    history.record({"lost", 1, "m"});
    // No meeting has this id, so the segment is turned down by its foreign key. This also shows
    // that the store's connection enforces foreign keys, which SQLite by default leaves off.
    meetings.segment(*id + 100, 0, std::nullopt, "orphan");
    meetings.computer_audio_missing(*id, 0);
    meetings.end(*id, 1);

    const struct {
        const char* message;
        const char* error;
    } expected[] = {
        {"could not write history", "storage problem: history refused"},
        {"could not write a meeting segment", "storage problem: FOREIGN KEY constraint failed"},
        {"could not note that the other people are missing from the meeting", "storage problem: update refused"},
        {"could not close the meeting", "storage problem: update refused"},
    };
    // Each failed call must leave exactly one warning, carrying SQLite's own message after the
    // "storage problem: " prefix.
    for (const auto& e : expected) {
        const auto found = logs.find(e.message);
        ASSERT_EQ(found.size(), 1u) << e.message;
        EXPECT_EQ(found[0].level, core::Level::Warn);
        EXPECT_EQ(found[0].target, "nv_store");
        ASSERT_NE(found[0].field("error"), nullptr);
        EXPECT_EQ(*found[0].field("error"), e.error);
    }
}

// Four threads write to and read from the same store object at once. Every call must succeed and
// no row may be lost, so callers need no lock of their own.
TEST_F(StoreTest, ConcurrentCallersShareTheOneConnection) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 100;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop changes its variable while
        // earlier threads may still be starting. The rest is captured by reference, which holds
        // because all threads are joined before the test ends.
        threads.emplace_back([&, t] {
            const core::HistoryEntry entry{"thread " + std::to_string(t), 1, "m"};
            for (int i = 0; i < kWrites; ++i) {
                // Failures are counted rather than asserted on the spot: a fatal assertion would
                // only leave the lambda on its own thread, and the total is checked once after the
                // join.
                if (!store->add_history(entry)) ++failures;
                if (!store->history("t", 5)) ++failures;
                if (!store->add_receipt({"host", {}, 1, core::ReceiptKind::Speech, true})) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store->history(std::nullopt, kU64Max)->size(), static_cast<std::size_t>(kThreads * kWrites));
    // Four threads with 100 writes each make 400 receipts, well below the 2000 at which the oldest
    // are dropped, so the count must be exact.
    EXPECT_EQ(*store->receipt_count(), static_cast<std::uint64_t>(kThreads * kWrites));
}

}  // namespace
}  // namespace nv::store
