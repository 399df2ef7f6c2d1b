/*
 * Turns SQLite's C calls into CoreResult values for the store's queries. A Statement is prepared,
 * bound through chained calls and then stepped; a failed bind is remembered and returned by the
 * first step. For each result row the readers build a Row, whose accessors note the first failure
 * instead of stopping, and the reader decides afterwards whether to fail, skip or keep the row.
 * The statement owns its sqlite3_stmt but only borrows the connection, which must outlive it.
 */
#include "statement.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nv/core/json_text.hpp"
#include "nv/core/utf8.hpp"

namespace nv::store::sql {

namespace {

std::string_view type_name(int type) noexcept {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

// SQLite keeps one message per connection, so this must be called before another call on db
// replaces it.
CoreError database_error(sqlite3* db) { return CoreError::store(sqlite3_errmsg(db)); }

CoreError no_rows() { return CoreError::store("Query returned no rows"); }

CoreResult<void> exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return core::fail(CoreError::store(std::move(text)));
}

std::int64_t to_signed(std::uint64_t value) noexcept {
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // 2^63 and above become 2^63 - 1, where a plain cast would turn 2^63 into a negative number.
    return static_cast<std::int64_t>(value > top ? top : value);
}

std::string like_pattern(std::string_view text) {
    std::string pattern = "%";
    for (const char c : text) {
        // The escape goes before the character: 50%_a becomes %50\%\_a%, so only the outer two
        // percent signs match freely.
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) {
        // The bracket alone has length 1, so anything longer means an item is already there and
        // needs a comma.
        if (out.size() > 1) out += ',';
        core::json_text::append_string(out, item);
    }
    out += ']';
    return out;
}

std::vector<std::string> read_json_list(std::string_view text) {
    try {
        // With exceptions turned off, broken JSON gives a discarded value, which is not an array
        // and so reads as empty below.
        const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (!value.is_array()) return {};
        std::vector<std::string> items;
        items.reserve(value.size());
        for (const auto& item : value) {
            if (!item.is_string()) return {};
            items.push_back(item.get<std::string>());
        }
        return items;
    } catch (const std::exception&) {
        return {};
    }
}

bool Row::expect(int column, int type) {
    // The type must be asked before a conversion such as the one in bytes, after which SQLite
    // leaves the reported type undefined.
    const int actual = sqlite3_column_type(stmt_, column);
    if (actual == type) return true;
    if (!error_) {
        const char* name = sqlite3_column_name(stmt_, column);
        error_ = CoreError::store(fmt::format("Invalid column type {} at index: {}, name: {}",
                                              type_name(actual), column, name ? name : ""));
    }
    return false;
}

std::int64_t Row::integer(int column) {
    return expect(column, SQLITE_INTEGER) ? sqlite3_column_int64(stmt_, column) : 0;
}

std::uint64_t Row::quantity(int column) {
    const std::int64_t value = integer(column);
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

bool Row::flag(int column) { return integer(column) != 0; }

std::string Row::text(int column) {
    if (!expect(column, SQLITE_TEXT)) return {};
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The size is asked after the text, because it then counts the bytes of the UTF-8 form that
    // call produced.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    std::string value(bytes ? bytes : "", bytes ? size : 0);
    if (core::utf8::is_valid(value)) return value;
    // Repair notes the problem in repaired_ and leaves error_ alone, so the row still counts as
    // read; Refuse makes it an error.
    std::optional<CoreError>& noted = bad_text_ == BadText::Repair ? repaired_ : error_;
    if (!noted) {
        const char* name = sqlite3_column_name(stmt_, column);
        noted = CoreError::store(fmt::format("Invalid UTF-8 text at index: {}, name: {}", column, name ? name : ""));
    }
    if (bad_text_ == BadText::Refuse) return {};
    return core::utf8::repaired(value);
}

std::string Row::bytes(int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    return bytes ? std::string(bytes, size) : std::string();
}

std::optional<std::string> Row::optional_text(int column) {
    // NULL has to be caught here, since text would record it as a wrong type.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

std::optional<std::uint64_t> Row::optional_quantity(int column) {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return quantity(column);
}

CoreResult<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so sql needs no terminator; only its first statement is compiled, and
    // several need exec.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return core::fail(database_error(db));
    }
    return Statement(db, stmt);
}

// The source is left with a null handle, so its destructor finalizes nothing and the handle is
// freed once.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::note_bind(int rc) {
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = database_error(db_);
}

Statement& Statement::bind_int(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind_unsigned(int index, std::uint64_t value) { return bind_int(index, to_signed(value)); }

Statement& Statement::bind_text(int index, std::string_view value) {
    // SQLite copies the text, so callers may bind temporaries; a null pointer would bind NULL
    // instead of an empty text.
    const char* data = value.data() ? value.data() : "";
    note_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
    if (value) return bind_text(index, *value);
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

CoreResult<bool> Statement::step() {
    // A statement with a failed bind never runs, since the unbound parameter would count as NULL.
    if (bind_error_) return core::fail(*bind_error_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return core::fail(database_error(db_));
}

CoreResult<void> Statement::run() {
    for (;;) {
        auto stepped = step();
        if (!stepped) return core::fail(std::move(stepped).error());
        if (!*stepped) return {};
    }
}

bool Statement::note_damage(Row& row, std::vector<Damage>& damage) {
    if (row.error()) {
        const CoreError problem = *row.error();
        damage.push_back({row.integer(0), problem, true});
        return false;
    }
    if (row.repaired()) damage.push_back({row.integer(0), *row.repaired(), false});
    return true;
}

// The count belongs to the connection, so read it before another statement changes rows, under the
// same lock as run.
std::int64_t Statement::changes() const { return sqlite3_changes64(db_); }

}  // namespace nv::store::sql
