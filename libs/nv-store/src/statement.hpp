#pragma once

// A thin layer over SQLite's C interface: prepared statements with positional parameters,
// rows read strictly by type, and the conversions every query shares. Every failure becomes
// a Store error carrying the database's own text.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nv/core/error.hpp"

namespace nv::store::sql {

using core::CoreError;
using core::CoreResult;

// The connection's last error as a Store error.
CoreError database_error(sqlite3* db);

// Runs one or more statements that return nothing needed; stops at the first failure.
CoreResult<void> exec(sqlite3* db, const char* sql);

// Unsigned values are stored signed; above the signed range they stay at its top.
std::int64_t to_signed(std::uint64_t value) noexcept;

// "%text%" with "\", "%" and "_" made literal for LIKE … ESCAPE '\'.
std::string like_pattern(std::string_view text);

// A compact JSON array of strings, "[]" when empty.
std::string json_list(const std::vector<std::string>& items);
// The strings of a JSON array; anything else reads as an empty list.
std::vector<std::string> read_json_list(std::string_view text);

// How a row reads text that is not valid UTF-8.
enum class BadText : std::uint8_t {
    Refuse,  // the row cannot be read
    Repair,  // each ill-formed byte reads as U+FFFD, and the row says so
};

// One result row. Reading a column of the wrong type, or text that is not UTF-8 where such text
// is refused, records the first such failure and yields an empty value; the caller checks
// `error()` afterwards.
class Row {
public:
    Row(sqlite3_stmt* stmt, BadText bad_text) : stmt_(stmt), bad_text_(bad_text) {}

    std::int64_t integer(int column);
    // An unsigned quantity: a negative stored value reads as 0.
    std::uint64_t quantity(int column);
    // Any non-zero integer is true.
    bool flag(int column);
    std::string text(int column);
    // The value as SQLite turns it into text, whatever its type, without any check: for a
    // reader that judges the text itself. NULL reads as "".
    std::string bytes(int column);
    // NULL reads as absent.
    std::optional<std::string> optional_text(int column);
    std::optional<std::uint64_t> optional_quantity(int column);

    const std::optional<CoreError>& error() const { return error_; }
    // The first text that had to be repaired, as what was wrong with it.
    const std::optional<CoreError>& repaired() const { return repaired_; }

private:
    bool expect(int column, int type);

    sqlite3_stmt* stmt_;
    BadText bad_text_;
    std::optional<CoreError> error_;
    std::optional<CoreError> repaired_;
};

// A row that was not read as it is stored: left out of its list, or read with repaired text.
// Column 0 of every statement read this way is the row's id.
struct Damage {
    std::int64_t id = 0;
    CoreError problem;
    bool skipped = false;
};

class Statement {
public:
    static CoreResult<Statement> prepare(sqlite3* db, std::string_view sql);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1 (?1, ?2 …); a failure to bind surfaces when the
    // statement runs.
    Statement& bind_int(int index, std::int64_t value);
    Statement& bind_unsigned(int index, std::uint64_t value);
    Statement& bind_text(int index, std::string_view value);
    Statement& bind_optional_text(int index, const std::optional<std::string>& value);

    // Runs the statement to its end, ignoring any rows.
    CoreResult<void> run();
    // Rows inserted, changed or deleted by the last run.
    std::int64_t changes() const;

    // Reads every row with `read(Row&)`; one unreadable row fails the whole list.
    template <class F>
    auto collect(F read) -> CoreResult<std::vector<std::invoke_result_t<F, Row&>>> {
        std::vector<std::invoke_result_t<F, Row&>> rows;
        for (;;) {
            auto stepped = step();
            if (!stepped) return core::fail(std::move(stepped).error());
            if (!*stepped) return rows;
            Row row(stmt_, BadText::Refuse);
            auto value = read(row);
            if (row.error()) return core::fail(*row.error());
            rows.push_back(std::move(value));
        }
    }

    // Reads every row with `read(Row&)` but leaves out each row that cannot be read; the rows
    // left out and those whose text was repaired go into `damage`.
    template <class F>
    auto collect_readable(F read, BadText bad_text, std::vector<Damage>& damage)
        -> CoreResult<std::vector<std::invoke_result_t<F, Row&>>> {
        std::vector<std::invoke_result_t<F, Row&>> rows;
        for (;;) {
            auto stepped = step();
            if (!stepped) return core::fail(std::move(stepped).error());
            if (!*stepped) return rows;
            Row row(stmt_, bad_text);
            auto value = read(row);
            if (note_damage(row, damage)) rows.push_back(std::move(value));
        }
    }

    // Reads the first row, or nothing when the statement yields none; a row that cannot be read
    // fails, one whose text was repaired goes into `damage`.
    template <class F>
    auto first(F read, BadText bad_text, std::vector<Damage>& damage)
        -> CoreResult<std::optional<std::invoke_result_t<F, Row&>>> {
        using Value = std::invoke_result_t<F, Row&>;
        auto stepped = step();
        if (!stepped) return core::fail(std::move(stepped).error());
        if (!*stepped) return std::optional<Value>();
        Row row(stmt_, bad_text);
        auto value = read(row);
        if (row.error()) return core::fail(*row.error());
        note_damage(row, damage);
        return std::optional<Value>(std::move(value));
    }

    // Reads the first row strictly, or nothing when the statement yields none.
    template <class F>
    auto first(F read) -> CoreResult<std::optional<std::invoke_result_t<F, Row&>>> {
        std::vector<Damage> none;
        return first(read, BadText::Refuse, none);
    }

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    // True while a row is available.
    CoreResult<bool> step();
    // Adds the row to `damage` when it could not be read or was repaired; true when it was read.
    static bool note_damage(Row& row, std::vector<Damage>& damage);
    void note_bind(int rc);

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    std::optional<CoreError> bind_error_;
};

// What a required single row reports when there is none.
CoreError no_rows();

}  // namespace nv::store::sql
