#pragma once

// The local store: one SQLite database file holding everything the application remembers
// between runs. One connection behind one mutex; every operation takes the mutex for its own
// statements only and never holds it while calling out of the store.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nv/core/error.hpp"
#include "nv/core/ports.hpp"
#include "nv/core/receipt.hpp"
#include "nv/core/settings.hpp"
#include "nv/store/meetings.hpp"
#include "nv/store/notes.hpp"
#include "nv/store/receipts.hpp"

struct sqlite3;

namespace nv::store {

namespace sql {
struct Damage;
}

using core::CoreResult;

// Schema version after every migration has run.
inline constexpr std::int64_t kSchemaVersion = 5;

// One dictation as read back from the history.
struct HistoryItem {
    std::int64_t id = 0;
    std::int64_t created_at = 0;  // Unix seconds, set by the database
    std::string text;
    std::uint64_t speech_ms = 0;
    std::string model_id;

    friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
};

// The settings row as read at start: the record, and when the stored text could not be read,
// that text byte for byte with the reader's message.
struct StoredSettings {
    struct Unreadable {
        std::string text;
        std::string error;
    };
    core::Settings settings;  // the defaults when the text cannot be read
    std::optional<Unreadable> unreadable;
};

class Store {
public:
    // Opens (creating when missing, with its folders) and migrates the database file.
    static CoreResult<std::shared_ptr<Store>> open(const std::filesystem::path& path);

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // SQLite's quick check of the file, and the tables of the schema: the problems found, as one
    // Store error. What can still be read stays usable either way.
    CoreResult<void> check();

    // What cannot be read costs only its own row: a row with a value of the wrong type is left out
    // of its list, and text that is not UTF-8 reads with U+FFFD in place of each bad byte, except
    // in the dictionary and the snippets, where such a row is left out too (a damaged rule would
    // change what is dictated). One note or meeting read by its id reads the same way, and fails
    // only when its row cannot be read at all. Each such row is logged once a run, by its id; the
    // file keeps it as it is.

    // Settings, dictionary, snippets, history. Settings that cannot be read give the defaults with
    // a warning; the row stays as it is until the next save.
    CoreResult<StoredSettings> read_settings();
    CoreResult<core::Settings> load_settings();
    CoreResult<void> save_settings(const core::Settings& settings);

    CoreResult<std::vector<core::DictionaryEntry>> dictionary();
    CoreResult<void> upsert_dictionary(const core::DictionaryEntry& entry);
    CoreResult<bool> remove_dictionary(std::string_view heard);

    CoreResult<std::vector<core::Snippet>> snippets();
    CoreResult<void> upsert_snippet(const core::Snippet& snippet);
    CoreResult<bool> remove_snippet(std::string_view trigger);

    CoreResult<void> add_history(const core::HistoryEntry& entry);
    // Newest first; rows whose text contains `query` literally (ASCII case ignored).
    CoreResult<std::vector<HistoryItem>> history(std::optional<std::string_view> query,
                                                 std::uint64_t limit);
    CoreResult<void> delete_history(std::int64_t id);
    CoreResult<void> clear_history();

    // Notes.
    CoreResult<Note> create_note(std::string_view title, std::string_view body);
    CoreResult<Note> note(std::int64_t id);
    // Most recently updated first; title or body contains `query` literally.
    CoreResult<std::vector<Note>> notes(std::optional<std::string_view> query);
    // Saves the note, keeping a replaced non-empty body as a version.
    CoreResult<Note> update_note(std::int64_t id, std::string_view title, std::string_view body);
    CoreResult<void> delete_note(std::int64_t id);
    CoreResult<std::vector<NoteVersion>> note_versions(std::int64_t note_id);
    CoreResult<Note> restore_note_version(std::int64_t version_id);

    // Meetings.
    CoreResult<std::int64_t> begin_meeting(std::string_view title);
    CoreResult<void> add_meeting_segment(std::int64_t meeting_id, std::uint64_t start_ms,
                                         const std::optional<std::string>& speaker,
                                         std::string_view text);
    // The other people are missing from the meeting from `from_ms` on; an id that names no
    // meeting changes nothing.
    CoreResult<void> set_computer_audio_missing(std::int64_t meeting_id, std::uint64_t from_ms);
    CoreResult<void> end_meeting(std::int64_t meeting_id, std::uint64_t duration_ms);
    // Closes meetings that a previous run left recording.
    CoreResult<void> close_stale_meetings();
    CoreResult<Meeting> meeting(std::int64_t meeting_id);
    CoreResult<std::vector<Meeting>> meetings();
    CoreResult<std::vector<MeetingSegment>> meeting_segments(std::int64_t meeting_id);
    CoreResult<void> rename_meeting(std::int64_t meeting_id, std::string_view title);
    CoreResult<void> rename_speaker(std::int64_t meeting_id, std::string_view from,
                                    std::string_view to);
    CoreResult<void> set_meeting_summary(std::int64_t meeting_id, std::string_view summary,
                                         const std::vector<std::string>& action_items);
    CoreResult<void> delete_meeting(std::int64_t meeting_id);

    // Privacy receipts.
    CoreResult<void> add_receipt(const core::Receipt& receipt);
    CoreResult<std::uint64_t> receipt_count();
    CoreResult<std::vector<ReceiptRecord>> receipts(std::uint64_t limit);
    CoreResult<void> clear_receipts();

    // Erases every row of the user's data, leaving nothing of it readable in the file.
    CoreResult<void> wipe_all();

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    using Connection = std::unique_ptr<sqlite3, Closer>;

    explicit Store(Connection connection);

    // What the log says of a damaged row of one list.
    struct RowWords {
        std::string_view skipped;
        std::string_view repaired;
    };
    // Logs each damaged row once a run; called without the mutex held.
    void report(const std::vector<sql::Damage>& damage, const RowWords& words);

    template <class Pair>
    CoreResult<std::vector<Pair>> readable_pairs(std::string_view query, std::string_view unreadable);

    std::mutex mutex_;  // guards every use of db_
    Connection db_;
    std::mutex reported_mutex_;  // guards reported_
    std::set<std::pair<std::string_view, std::int64_t>> reported_;
};

// The history port of the dictation worker, over the store.
class StoreHistory final : public core::HistorySink {
public:
    explicit StoreHistory(std::shared_ptr<Store> store) : store_(std::move(store)) {}
    void record(const core::HistoryEntry& entry) override;

private:
    std::shared_ptr<Store> store_;
};

// The meeting port of the dictation worker, over the store.
class StoreMeetings final : public core::MeetingSink {
public:
    explicit StoreMeetings(std::shared_ptr<Store> store) : store_(std::move(store)) {}
    CoreResult<std::int64_t> begin(std::string_view title) override;
    void segment(std::int64_t meeting_id, std::uint64_t start_ms,
                 const std::optional<std::string>& speaker, std::string_view text) override;
    void computer_audio_missing(std::int64_t meeting_id, std::uint64_t from_ms) override;
    void end(std::int64_t meeting_id, std::uint64_t duration_ms) override;

private:
    std::shared_ptr<Store> store_;
};

}  // namespace nv::store
