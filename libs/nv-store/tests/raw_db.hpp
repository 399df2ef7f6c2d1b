#pragma once

// Direct access to a database file beside the store, for tests that set up old schemas, plant
// odd values or look at what was really written.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nv::store::testing {

class RawDb {
public:
    explicit RawDb(const std::filesystem::path& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs statements; a failure fails the test.
    void exec(const std::string& sql);
    // Runs statements and returns SQLite's error text, or "" when they succeeded.
    std::string try_exec(const std::string& sql);
    // Runs one statement with `value` bound to ?1.
    void exec_bound(const std::string& sql, const std::string& value);
    // The first column of the first row.
    std::int64_t integer(const std::string& sql);
    std::string text(const std::string& sql);
    // The first column of every row, as text.
    std::vector<std::string> column(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};

// Every byte of the file, or "" when it does not exist.
std::string file_bytes(const std::filesystem::path& path);

}  // namespace nv::store::testing
