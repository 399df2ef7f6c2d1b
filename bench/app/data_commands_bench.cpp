// Two page commands with the most work behind them, through the command entry with the reply's
// JSON text, each next to the part of the work that the command cannot avoid, measured in the
// same run:
// - list_models with every file of every catalogue model on disk (the Models page's refresh),
//   next to looking at those files alone; target a median of at most 2 ms;
// - get_history of 200 rows from a history of 100,000 (the History page), next to the store's
//   query alone; target a median of at most 20 ms. Beside it, a search that scans every row.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "nv/app/commands/dispatch.hpp"
#include "state_fixture.hpp"

namespace {

namespace fs = std::filesystem;

void BM_ListModelsAllOnDisk(benchmark::State& state) {
    nv::app::testing::StateFixture fixture;
    const auto& app_state = *fixture.state;
    // Sparse files of the catalogue sizes: their contents are never read.
    for (const auto& entry : app_state.catalog.models()) {
        for (const auto& file : entry.files) {
            const fs::path path = app_state.models.model_dir(entry.id) / file.name;
            fs::create_directories(path.parent_path());
            nv::testing::write_file(path, "");
            fs::resize_file(path, file.size);
        }
    }
    const nv::os::CommandCall call{"main", "list_models", "{}"};
    const auto first = nv::app::commands::dispatch(fixture.app, call);
    if (!first || first->find("\"missing\"") != std::string::npos ||
        first->find("\"incomplete\"") != std::string::npos) {
        state.SkipWithError("not every model is on disk");
        return;
    }
    nv::bench::measure_against(
        state, [&] { return nv::app::commands::dispatch(fixture.app, call); }, "baseline_us",
        [&] {
            for (const auto& entry : app_state.catalog.models()) {
                benchmark::DoNotOptimize(app_state.models.status(entry));
            }
        },
        2000.0);
}

// 100,000 dictations of varied words, written in one transaction beside the store.
void fill_history(const fs::path& db_path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO history (text, speech_ms, model_id) VALUES (?1, ?2, 'parakeet-v3-eu-int8')",
                       -1, &insert, nullptr);
    static const char* const kWords[] = {"meeting", "notes", "follow", "up", "with", "the", "team", "about",
                                         "budget", "review", "next", "week", "send", "draft", "report", "today"};
    nv::bench::XorShift random(7);
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        const std::size_t words = 6 + random.below(20);
        for (std::size_t w = 0; w < words; ++w) {
            if (!text.empty()) text += ' ';
            text += kWords[random.below(std::size(kWords))];
        }
        text += '.';
        sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(1000 + random.below(9000)));
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
}

void get_history(benchmark::State& state, const char* args, std::optional<std::string_view> query, std::size_t rows,
                 double target_us) {
    nv::app::testing::StateFixture fixture;
    fill_history(fixture.state->db_path);
    const nv::os::CommandCall call{"main", "get_history", args};
    const auto first = nv::app::commands::dispatch(fixture.app, call);
    std::size_t found = 0;
    for (auto at = first ? first->find("\"model_id\"") : std::string::npos; at != std::string::npos;
         at = first->find("\"model_id\"", at + 1)) {
        ++found;
    }
    if (found != rows) {
        state.SkipWithError("the history did not answer with the rows expected");
        return;
    }
    nv::bench::measure_against(
        state, [&] { return nv::app::commands::dispatch(fixture.app, call); }, "baseline_us",
        [&] { benchmark::DoNotOptimize(fixture.state->store->history(query, 200)); }, target_us);
}

void BM_GetHistoryNewest200Of100k(benchmark::State& state) {
    get_history(state, R"({"limit": 200})", std::nullopt, 200, 20000.0);
}

// A word that no row holds: every row is looked at. No target: the store's scan is the cost.
void BM_GetHistorySearch100k(benchmark::State& state) {
    get_history(state, R"({"query": "kubernetes", "limit": 200})", "kubernetes", 0, 0.0);
}

BENCHMARK(BM_ListModelsAllOnDisk)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_GetHistoryNewest200Of100k)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_GetHistorySearch100k)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
