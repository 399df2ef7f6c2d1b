/*
 * Runs SQL on a database file through a connection of its own and reads a file's raw bytes, so a
 * test can plant rows or see stored data without going through the store. Plain statements go
 * through sqlite3_exec, while queries are stepped row by row in column(), which text() and
 * integer() narrow to the first value. A failed open or prepare becomes a gtest failure, but
 * try_exec hands the error text back to its caller.
 */
#include "raw_db.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace nv::store::testing {

RawDb::RawDb(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    // Waits up to five seconds for a lock held by another connection, such as a store the test
    // keeps open on the same file, instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

std::string RawDb::try_exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    // SQLite allocated the message, so it is copied before being freed.
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    return text;
}

void RawDb::exec(const std::string& sql) {
    const std::string error = try_exec(sql);
    EXPECT_EQ(error, "") << sql;
}

void RawDb::exec_bound(const std::string& sql, const std::string& value) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    // The explicit length binds the whole value, even one containing a NUL byte.
    sqlite3_bind_text(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
}

std::vector<std::string> RawDb::column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        return values;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // SQL NULL arrives as a null pointer; "<null>" keeps it distinct from an empty string.
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        values.emplace_back(value ? value : "<null>");
    }
    sqlite3_finalize(stmt);
    return values;
}

std::string RawDb::text(const std::string& sql) {
    const auto values = column(sql);
    if (values.empty()) {
        ADD_FAILURE() << "no rows: " << sql;
        return {};
    }
    return values.front();
}

std::int64_t RawDb::integer(const std::string& sql) { return std::stoll(text(sql)); }

std::string file_bytes(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    std::string bytes(size, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // Keeps only what was really read, should the file have shrunk since its size was taken.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace nv::store::testing
