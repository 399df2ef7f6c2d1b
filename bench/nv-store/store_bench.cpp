// Write latency of the worker's two hot writes and the history search, each against the same
// work done on SQLite directly (statement prepared once, no lock) in the same run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "nv/store/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A folder of its own for one benchmark, removed afterwards.
class Scratch {
public:
    // mkdtemp creates the folder and overwrites the six X characters in place with the name it
    // chose, so the template has to sit in a writable string. The run aborts when no folder can be
    // made.
    Scratch() {
        std::string name = (fs::temp_directory_path() / "nv-store-bench-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) std::abort();
        path_ = name;
    }
    ~Scratch() {
        // Passing an error code keeps remove_all from throwing out of a destructor. Each benchmark
        // declares its Scratch first, so the databases declared after it are closed before their
        // folder is removed.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

// Aborts rather than returning an error, so no benchmark goes on to time a store that failed to
// open.
std::shared_ptr<nv::store::Store> open_store(const fs::path& path) {
    auto store = nv::store::Store::open(path);
    if (!store) std::abort();
    return *store;
}

// A second database with the store's schema and connection settings, for the baseline.
class Raw {
public:
    explicit Raw(const fs::path& path) {
        open_store(path);  // creates the same schema
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::abort();
        // WAL mode is recorded in the database file, but synchronous and foreign_keys belong to
        // one connection and have to be set on this one.
        exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    }
    // sqlite3_close refuses to close while a prepared statement exists, so callers finalize
    // everything they got from prepare before this object is destroyed.
    ~Raw() { sqlite3_close(db_); }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    // The caller owns the statement. The length of -1 makes SQLite read the text up to its
    // terminating NUL.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        return stmt;
    }
    sqlite3* db() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Both sides are called through std::function, so the cost of that call is in both measurements.
double time_us(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Runs the store's operation and the baseline alternately, then reports both medians.
void compare(benchmark::State& state, const std::function<void()>& store_op, const std::function<void()>& raw_op,
             double goal_us) {
    std::vector<double> store_samples;
    std::vector<double> raw_samples;
    // The library's own time per iteration covers both operations together; the separate figures
    // are in the counters below.
    for (auto _ : state) {
        store_samples.push_back(time_us(store_op));
        raw_samples.push_back(time_us(raw_op));
    }
    // A median keeps a few slow writes, such as those that trigger a WAL checkpoint, from
    // dominating the result.
    const double store_median = nv::bench::median(store_samples);
    const double raw_median = nv::bench::median(raw_samples);
    state.counters["store_median_us"] = store_median;
    state.counters["raw_median_us"] = raw_median;
    // Above 1 the store is slower than plain SQLite: medians of 30 and 20 microseconds give 1.5.
    state.counters["ratio"] = store_median / raw_median;
    state.counters["goal_us"] = goal_us;
    // Counters are numbers, so the verdict is 1 or 0. Missing the goal does not fail the run.
    state.counters["meets_goal"] = store_median <= goal_us ? 1 : 0;
}

void BM_HistoryWrite(benchmark::State& state) {
    Scratch dir;
    auto store = open_store(dir / "store.db");
    Raw raw(dir / "raw.db");
    sqlite3_stmt* insert = raw.prepare("INSERT INTO history (text, speech_ms, model_id) VALUES (?1, ?2, ?3)");
    const nv::core::HistoryEntry entry{"Let's meet on Thursday at ten and go over the quarterly numbers.", 4200,
                                       "moonshine-base-en-int8"};
    compare(
        state, [&] { benchmark::DoNotOptimize(store->add_history(entry)); },
        [&] {
            // SQLITE_STATIC makes SQLite keep the pointer without copying; that holds because
            // entry outlives every step of the statement.
            sqlite3_bind_text(insert, 1, entry.text.data(), static_cast<int>(entry.text.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, 4200);
            sqlite3_bind_text(insert, 3, entry.model_id.data(), static_cast<int>(entry.model_id.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            // A statement that has been stepped must be reset before values can be bound to it
            // again.
            sqlite3_reset(insert);
        },
        1000.0);
    sqlite3_finalize(insert);
}
// The fixed count gives both tables the same growth, one row per iteration up to 2000.
BENCHMARK(BM_HistoryWrite)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_MeetingSegmentWrite(benchmark::State& state) {
    Scratch dir;
    auto store = open_store(dir / "store.db");
    const auto meeting = store->begin_meeting("Weekly sync");
    if (!meeting) std::abort();
    Raw raw(dir / "raw.db");
    // The prepared insert names meeting 1 literally, relying on this first row of a fresh table
    // getting id 1.
    raw.exec("INSERT INTO meetings (title) VALUES ('Weekly sync')");
    sqlite3_stmt* insert =
        raw.prepare("INSERT INTO meeting_segments (meeting_id, start_ms, speaker, text) VALUES (1, ?1, 'Speaker 1', ?2)");
    const std::string text = "I think the rollout can start next week if the numbers hold.";
    const std::optional<std::string> speaker = "Speaker 1";
    std::uint64_t start_ms = 0;
    // The store's operation runs first and advances start_ms by 250; the baseline then binds the
    // same value. Both write 250, 500 and so on, up to 500,000 after 2000 iterations. Swapping the
    // two would leave the baseline one step behind.
    compare(
        state, [&] { benchmark::DoNotOptimize(store->add_meeting_segment(*meeting, start_ms += 250, speaker, text)); },
        [&] {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(start_ms));
            sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        },
        1000.0);
    sqlite3_finalize(insert);
}
BENCHMARK(BM_MeetingSegmentWrite)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// 100 000 dictations of which every 500th holds the searched word: 200 hits spread over the
// whole table, so the search reads all of it.
void BM_HistorySearch(benchmark::State& state) {
    constexpr int kRows = 100'000;
    constexpr int kEvery = 500;
    Scratch dir;
    const fs::path path = dir / "store.db";
    {
        Raw fill(path);
        // One transaction around all the inserts avoids a commit for each of the 100,000 rows.
        fill.exec("BEGIN");
        sqlite3_stmt* insert = fill.prepare("INSERT INTO history (text, speech_ms, model_id) VALUES (?1, 3000, 'm')");
        for (int i = 0; i < kRows; ++i) {
            // Matches fall at i = 0, 500, up to 99,500. The very first row is one of them, so a
            // search from the newest row backwards finds its 200th hit only at the end.
            const std::string text = i % kEvery == 0 ? "remind me to water the plants " + std::to_string(i)
                                                     : "send the draft to the team by friday " + std::to_string(i);
            // The text dies with each pass of the loop while the binding stays, so SQLite is told
            // to take its own copy.
            sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        fill.exec("COMMIT");
    }
    auto store = open_store(path);
    Raw raw(path);
    sqlite3_stmt* select = raw.prepare(
        "SELECT id, created_at, text, speech_ms, model_id FROM history WHERE text LIKE '%plants%' ESCAPE '\\' "
        "ORDER BY id DESC LIMIT 200");
    std::size_t found = 0;
    compare(
        state, [&] { found = store->history("plants", 200)->size(); },
        [&] {
            while (sqlite3_step(select) == SQLITE_ROW) {
                // Fetching the text column makes the baseline read each hit's content, not merely
                // step over it.
                benchmark::DoNotOptimize(sqlite3_column_text(select, 2));
            }
            sqlite3_reset(select);
        },
        20'000.0);
    sqlite3_finalize(select);
    // Checks the count from the store's last search, so a search that matched too little is not
    // reported as a fast one.
    if (found != 200) state.SkipWithError("the search did not find its 200 rows");
}
BENCHMARK(BM_HistorySearch)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
