/*
 * Checks notes and the versions kept of their bodies. A save that replaces a non-empty body with a
 * different one keeps the old body as a version, and restoring a version runs through the same
 * rule, so it can itself be undone. RawDb sets update times, counts rows and installs a trigger
 * that makes a save fail halfway. The last test needs no store and checks only the JSON form of a
 * note.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"
#include "raw_db.hpp"
#include "store_fixture.hpp"

namespace nv::store {
namespace {

using testing::RawDb;

class NotesTest : public testing::StoreFixture {
protected:
    // Returns the bodies in the store's order, newest version first. The result is dereferenced
    // unchecked, so use it only where reading must succeed.
    std::vector<std::string> version_bodies(std::int64_t note_id) {
        std::vector<std::string> bodies;
        // Held in a local because looping directly over the dereferenced temporary would, before
        // C++23, destroy the result before the first step.
        const auto versions = *store->note_versions(note_id);
        for (const auto& v : versions) bodies.push_back(v.body);
        return bodies;
    }
};

TEST_F(NotesTest, CreateTrimsTheTitleOnlyAndReadsBack) {
    const auto note = store->create_note("  Plans \n", "  body with spaces\n");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, "Plans");
    EXPECT_EQ(note->body, "  body with spaces\n");
    EXPECT_EQ(note->created_at, note->updated_at);
    EXPECT_EQ(*store->note(note->id), *note);

    const auto updated = store->update_note(note->id, "\tRenamed ", " x ");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->title, "Renamed");
    EXPECT_EQ(updated->body, " x ");

    const auto missing = store->note(note->id + 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), core::CoreError::store("note 2 does not exist"));
}

TEST_F(NotesTest, SavesKeepReplacedNonEmptyBodies) {
    const auto a = store->create_note("a", "")->id;
    ASSERT_TRUE(store->update_note(a, "a", "text"));
    EXPECT_TRUE(version_bodies(a).empty()) << "an empty body is never kept";

    const auto b = store->create_note("b", "A")->id;
    ASSERT_TRUE(store->update_note(b, "b", "B"));
    ASSERT_TRUE(store->update_note(b, "b", "C"));
    // Saving the same body again adds no version, so only the replaced "A" and "B" are kept and
    // "C" lives in the note alone.
    ASSERT_TRUE(store->update_note(b, "b", "C"));
    EXPECT_EQ(version_bodies(b), (std::vector<std::string>{"B", "A"}));
    const auto versions = *store->note_versions(b);
    for (const auto& v : versions) EXPECT_EQ(v.note_id, b);
}

TEST_F(NotesTest, AnUnchangedSaveStillMovesUpdatedAt) {
    const auto id = store->create_note("t", "same")->id;
    // Set to 0 because creation and save usually fall within the same second, where an unmoved
    // time would look right.
    RawDb(path()).exec("UPDATE notes SET updated_at = 0");
    const auto saved = store->update_note(id, "t", "same");
    ASSERT_TRUE(saved);
    EXPECT_GE(saved->updated_at, static_cast<std::int64_t>(std::time(nullptr)) - 5);
    EXPECT_TRUE(version_bodies(id).empty());
}

TEST_F(NotesTest, VersionsAreLimitedPerNote) {
    // This note's single version is older than all those below; a limit counted across notes would
    // drop it.
    const auto other = store->create_note("other", "o0")->id;
    ASSERT_TRUE(store->update_note(other, "other", "o1"));
    const auto id = store->create_note("n", "body 0")->id;
    // The 51 saves replace "body 0" to "body 50", one more than the 50 kept. The oldest, "body 0",
    // goes, and "body 51" is the current text, not a version.
    for (int i = 1; i <= 51; ++i) ASSERT_TRUE(store->update_note(id, "n", "body " + std::to_string(i)));

    const auto bodies = version_bodies(id);
    ASSERT_EQ(bodies.size(), 50u);
    EXPECT_EQ(bodies.front(), "body 50");
    EXPECT_EQ(bodies.back(), "body 1");
    EXPECT_EQ(version_bodies(other), std::vector<std::string>{"o0"});
}

TEST_F(NotesTest, RestoringAVersionIsASave) {
    const auto id = store->create_note("t", "v1")->id;
    ASSERT_TRUE(store->update_note(id, "t", "v2"));
    ASSERT_TRUE(store->update_note(id, "Current title", "X"));
    const auto versions = *store->note_versions(id);
    ASSERT_EQ(versions.size(), 2u);
    // Versions come newest first, so index 1 is the older one, "v1".
    const auto v1 = versions[1];
    ASSERT_EQ(v1.body, "v1");

    const auto restored = store->restore_note_version(v1.id);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->body, "v1");
    EXPECT_EQ(restored->title, "Current title");
    // The replaced "X" becomes the newest version and the restored row stays where it was. The
    // title is the note's current one, not the title it had when "v1" was saved.
    EXPECT_EQ(version_bodies(id), (std::vector<std::string>{"X", "v2", "v1"}));

    const auto missing = store->restore_note_version(999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), core::CoreError::store("Query returned no rows"));
}

TEST_F(NotesTest, AFailedSaveLeavesNothingBehind) {
    const auto id = store->create_note("t", "old")->id;
    const auto missing = store->update_note(id + 5, "t", "new");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), core::CoreError::store("note 6 does not exist"));

    // The body update fails after the version was written: both must go.
    RawDb(path()).exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON notes BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open. The store
    // has to roll back itself, or the version of "old" would remain.
    const auto failed = store->update_note(id, "t", "new");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), core::CoreError::store("refused"));
    EXPECT_EQ(store->note(id)->body, "old");
    EXPECT_TRUE(version_bodies(id).empty());

    // The connection is usable again, with no transaction left open.
    RawDb(path()).exec("DROP TRIGGER refuse");
    ASSERT_TRUE(store->update_note(id, "t", "new"));
    EXPECT_EQ(version_bodies(id), std::vector<std::string>{"old"});
}

TEST_F(NotesTest, SearchMatchesTitleOrBodyNewestUpdateFirst) {
    const auto first = store->create_note("Shopping", "eggs and 100% juice")->id;
    const auto second = store->create_note("Ideas", "a song about EGGS")->id;
    const auto third = store->create_note("Eggs?", "no")->id;
    const auto fourth = store->create_note("Other", "nothing")->id;
    // Fixed times make the order predictable: first and third tie at 100, second has 50, fourth
    // 10.
    RawDb(path()).exec("UPDATE notes SET updated_at = 100 WHERE id IN (" + std::to_string(first) + "," +
                       std::to_string(third) + "); UPDATE notes SET updated_at = 50 WHERE id = " +
                       std::to_string(second) + "; UPDATE notes SET updated_at = 10 WHERE id = " +
                       std::to_string(fourth));

    const auto ids = [&](std::optional<std::string_view> query) {
        std::vector<std::int64_t> out;
        const auto notes = *store->notes(query);
        for (const auto& note : notes) out.push_back(note.id);
        return out;
    };
    // Matches ignore case and may be in the title (third) or the body (first, second). The tie at
    // 100 goes to the higher id, so third comes before first.
    EXPECT_EQ(ids("eggs"), (std::vector<std::int64_t>{third, first, second}));
    EXPECT_EQ(ids("song"), (std::vector<std::int64_t>{second}));
    EXPECT_EQ(ids("0%"), (std::vector<std::int64_t>{first}));
    EXPECT_EQ(ids(std::nullopt), (std::vector<std::int64_t>{third, first, second, fourth}));
}

TEST_F(NotesTest, DeletingANoteTakesItsVersions) {
    const auto id = store->create_note("t", "a")->id;
    const auto kept = store->create_note("k", "a")->id;
    ASSERT_TRUE(store->update_note(id, "t", "b"));
    ASSERT_TRUE(store->update_note(kept, "k", "b"));
    ASSERT_TRUE(store->delete_note(id));
    // Deleting a note that is already gone succeeds.
    ASSERT_TRUE(store->delete_note(id));
    EXPECT_FALSE(store->note(id));
    EXPECT_TRUE(store->note_versions(id)->empty());
    // Each note had one version, so a count of 1 over the whole table means that only the deleted
    // note's version went with it.
    EXPECT_EQ(RawDb(path()).integer("SELECT COUNT(*) FROM note_versions"), 1);
    EXPECT_TRUE(store->note(kept));
}

TEST(NoteJson, KeysInOrderWithEscapedTexts) {
    const Note note{7, "Say \"hi\"", "line\nnext\\", 1700000000, 1700000050};
    // In the raw string, \n is a backslash and an n, the escaped form of the real line break in
    // the body, and the single backslash at its end comes out doubled.
    EXPECT_EQ(note.to_json(),
              R"({"id":7,"title":"Say \"hi\"","body":"line\nnext\\","created_at":1700000000,"updated_at":1700000050})");
}

}  // namespace
}  // namespace nv::store
