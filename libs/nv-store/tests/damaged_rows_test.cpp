// Rows that a damaged file, or another program, left holding what the store never writes: bytes
// that are not UTF-8, values of the wrong type. Each costs at most its own row.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "nv/core/log.hpp"
#include "nv/store/store.hpp"
#include "raw_db.hpp"
#include "store_fixture.hpp"

namespace nv::store {
namespace {

using testing::RawDb;

const std::string kRepaired = "b\uFFFDx";  // what 'b', 0xFF, 'x' reads as

// One list of the store, over three rows whose texts are "a", "b" and "c".
struct List {
    const char* name;
    std::function<void(Store&)> fill;
    const char* table;
    const char* text;    // a text column of a row
    const char* number;  // an integer column of a row
    int text_index;      // where the list's query reads `text`
    int number_index;
    std::function<std::vector<std::string>(Store&)> texts;  // the list's texts, sorted
    const char* skipped;
    const char* repaired;
};

template <class T, class F>
std::vector<std::string> sorted_texts(const core::CoreResult<std::vector<T>>& rows, F text) {
    EXPECT_TRUE(rows) << rows.error().diagnostic();
    std::vector<std::string> texts;
    if (rows) {
        for (const T& row : *rows) texts.push_back(text(row));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

const List kLists[] = {
    {"history",
     [](Store& s) {
         for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(s.add_history({text, 1, "m"}));
     },
     "history", "text", "speech_ms", 2, 3,
     [](Store& s) { return sorted_texts(s.history(std::nullopt, 10), [](const HistoryItem& i) { return i.text; }); },
     "history entry unreadable, skipped", "history entry not UTF-8, repaired"},
    {"notes",
     [](Store& s) {
         for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(s.create_note("title", text));
     },
     "notes", "body", "updated_at", 2, 4,
     [](Store& s) { return sorted_texts(s.notes(std::nullopt), [](const Note& n) { return n.body; }); },
     "note unreadable, skipped", "note not UTF-8, repaired"},
    {"note versions",
     [](Store& s) {
         const auto note = s.create_note("title", "a");
         ASSERT_TRUE(note);
         for (const char* text : {"b", "c", "d"}) ASSERT_TRUE(s.update_note(note->id, "title", text));
     },
     "note_versions", "body", "created_at", 2, 3,
     [](Store& s) { return sorted_texts(s.note_versions(1), [](const NoteVersion& v) { return v.body; }); },
     "note version unreadable, skipped", "note version not UTF-8, repaired"},
    {"meetings",
     [](Store& s) {
         for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(s.begin_meeting(text));
     },
     "meetings", "title", "duration_ms", 1, 3,
     [](Store& s) { return sorted_texts(s.meetings(), [](const Meeting& m) { return m.title; }); },
     "meeting unreadable, skipped", "meeting not UTF-8, repaired"},
    {"meeting segments",
     [](Store& s) {
         const auto meeting = s.begin_meeting("m");
         ASSERT_TRUE(meeting);
         for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(s.add_meeting_segment(*meeting, 0, std::nullopt, text));
     },
     "meeting_segments", "text", "start_ms", 3, 1,
     [](Store& s) { return sorted_texts(s.meeting_segments(1), [](const MeetingSegment& m) { return m.text; }); },
     "meeting segment unreadable, skipped", "meeting segment not UTF-8, repaired"},
    {"receipts",
     [](Store& s) {
         for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(s.add_receipt({text, {}, 1, core::ReceiptKind::Text, true}));
     },
     "receipts", "destination", "bytes", 3, 4,
     [](Store& s) { return sorted_texts(s.receipts(10), [](const ReceiptRecord& r) { return r.destination; }); },
     "receipt unreadable, skipped", "receipt not UTF-8, repaired"},
};

class DamagedRows : public testing::StoreFixture {};

// Text with a bad byte is shown repaired, a value of the wrong type leaves its row out, each is
// logged once by its id, and the file keeps both as they were.
TEST(DamagedRowsOfEachList, EachCostsAtMostItsOwnRowAndIsLoggedOnceByItsId) {
    for (const List& list : kLists) {
        SCOPED_TRACE(list.name);
        nv::testing::TempDir dir;
        auto opened = Store::open(dir / "nolvane.db");
        ASSERT_TRUE(opened);
        Store& store = **opened;
        RawDb raw(dir / "nolvane.db");
        list.fill(store);
        const auto id_of = [&](const char* text) {
            return raw.integer(fmt::format(R"(SELECT id FROM {} WHERE "{}" = '{}')", list.table, list.text, text));
        };
        const std::int64_t b = id_of("b");
        const std::int64_t c = id_of("c");
        raw.exec(fmt::format(R"(UPDATE {} SET "{}" = CAST(X'62FF78' AS TEXT) WHERE id = {})", list.table, list.text, b));
        raw.exec(fmt::format(R"(UPDATE {} SET "{}" = 'long' WHERE id = {})", list.table, list.number, c));
        const std::string stored = raw.text(fmt::format("SELECT group_concat(hex({}) || hex({})) FROM {}", list.text,
                                                        list.number, list.table));

        core::LogCapture logs;
        EXPECT_EQ(list.texts(store), (std::vector<std::string>{"a", kRepaired}));
        const auto repaired = logs.find(list.repaired);
        ASSERT_EQ(repaired.size(), 1u);
        EXPECT_EQ(repaired[0].level, core::Level::Warn);
        EXPECT_EQ(repaired[0].target, "nv_store");
        EXPECT_EQ(*repaired[0].field("id"), std::to_string(b));
        EXPECT_EQ(*repaired[0].field("error"),
                  fmt::format("storage problem: Invalid UTF-8 text at index: {}, name: {}", list.text_index, list.text));
        const auto skipped = logs.find(list.skipped);
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(*skipped[0].field("id"), std::to_string(c));
        EXPECT_EQ(*skipped[0].field("error"), fmt::format("storage problem: Invalid column type Text at index: {}, name: {}",
                                                          list.number_index, list.number));

        EXPECT_EQ(list.texts(store), (std::vector<std::string>{"a", kRepaired}));
        EXPECT_EQ(logs.records().size(), 2u) << "each row is logged once";
        EXPECT_EQ(raw.text(fmt::format("SELECT group_concat(hex({}) || hex({})) FROM {}", list.text, list.number,
                                       list.table)),
                  stored);
    }
}

// Opening one note or one meeting reads it as its list shows it, and a damaged note can be
// saved mended without losing what it held.
TEST_F(DamagedRows, OneNoteOrMeetingOpensAsItsListShowsIt) {
    RawDb raw(path());
    const auto note = *store->create_note("title", "b");
    const auto meeting = *store->begin_meeting("m");
    ASSERT_TRUE(store->set_meeting_summary(meeting, "summary", {"first", "second"}));
    raw.exec("UPDATE notes SET title = CAST(X'FF' AS TEXT), body = CAST(X'62FF78' AS TEXT)");
    raw.exec("UPDATE meetings SET summary = CAST(X'62FF78' AS TEXT), status = X'FF', "
             R"(action_items = CAST(X'5B2262FF78225D' AS TEXT))");

    const auto opened = store->note(note.id);
    ASSERT_TRUE(opened) << opened.error().diagnostic();
    EXPECT_EQ(opened->title, "\uFFFD");
    EXPECT_EQ(opened->body, kRepaired);
    const auto read = store->meeting(meeting);
    ASSERT_TRUE(read) << read.error().diagnostic();
    EXPECT_EQ(read->summary, kRepaired);
    EXPECT_EQ(read->status, MeetingStatus::Done);
    EXPECT_EQ(read->action_items, std::vector<std::string>{kRepaired});

    const auto saved = store->update_note(note.id, "mended", "bx");
    ASSERT_TRUE(saved) << saved.error().diagnostic();
    EXPECT_EQ(saved->body, "bx");
    EXPECT_EQ(raw.text("SELECT hex(body) FROM note_versions"), "62FF78") << "the damaged body, byte for byte";
    const auto versions = store->note_versions(note.id);
    ASSERT_TRUE(versions);
    ASSERT_EQ(versions->size(), 1u);
    const auto restored = store->restore_note_version(versions->at(0).id);
    ASSERT_TRUE(restored) << restored.error().diagnostic();
    EXPECT_EQ(restored->body, kRepaired) << "what the version list showed";

    raw.exec("UPDATE notes SET updated_at = 'late'");
    const auto unreadable = store->note(note.id);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), core::CoreError::store("Invalid column type Text at index: 4, name: updated_at"));
}

// A search that has to read a damaged part of the history fails with the database's text, never
// as an empty result; the newest rows, which a list without a search reads first, still list.
TEST(DamagedHistory, ASearchThatMeetsADamagedPageFails) {
    nv::testing::TempDir dir;
    const auto path = dir / "nolvane.db";
    {
        auto store = Store::open(path);
        ASSERT_TRUE(store);
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE((*store)->add_history({fmt::format("dictation {} {}", i, std::string(200, '.')), 1, "m"}));
        }
    }
    std::int64_t page = 0;
    std::int64_t size = 0;
    {
        RawDb raw(path);
        // The first leaf holds the oldest rows.
        page = raw.integer("SELECT min(pageno) FROM dbstat WHERE name = 'history' AND pagetype = 'leaf'");
        size = raw.integer("PRAGMA page_size");
    }
    std::string bytes = testing::file_bytes(path);
    ASSERT_GE(static_cast<std::int64_t>(bytes.size()), page * size);
    std::fill_n(bytes.begin() + (page - 1) * size, size, '\xA5');
    nv::testing::write_file(path, bytes);

    auto store = Store::open(path);
    ASSERT_TRUE(store) << store.error().diagnostic();
    const auto newest = (*store)->history(std::nullopt, 2);
    ASSERT_TRUE(newest) << newest.error().diagnostic();
    EXPECT_EQ(newest->size(), 2u);
    // Found in the newest row, and sought on through the older ones for more.
    const auto found = (*store)->history("dictation 299 ", 200);
    ASSERT_FALSE(found) << found->size() << " rows";
    EXPECT_EQ(found.error(), core::CoreError::store("database disk image is malformed"));
}

}  // namespace
}  // namespace nv::store
