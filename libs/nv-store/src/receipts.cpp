/*
 * Stores, counts, lists and clears the receipts table through the Store's one connection. Each
 * method holds mutex_ for as long as its statement lives, and adding a receipt also trims the
 * table to the newest kMaxReceipts rows. Reading is lenient: a damaged row is skipped or repaired
 * and then logged once the mutex is free, while a database error fails the call.
 */
#include "nv/core/utf8.hpp"
#include "nv/store/store.hpp"
#include "statement.hpp"

namespace nv::store {

namespace {

using core::fail;
using core::ReceiptKind;

constexpr std::string_view kSpeech = "speech";
constexpr std::string_view kText = "text";

std::string_view kind_text(ReceiptKind kind) noexcept { return kind == ReceiptKind::Speech ? kSpeech : kText; }

ReceiptKind kind_from_text(std::string_view text) noexcept {
    return text == kSpeech ? ReceiptKind::Speech : ReceiptKind::Text;
}

}  // namespace

core::CoreResult<void> Store::add_receipt(const core::Receipt& receipt) {
    // The list is encoded before the lock, so mutex_ is held for database work only.
    const std::string details = sql::json_list(receipt.details);
    std::lock_guard lock(mutex_);
    auto insert = sql::Statement::prepare(
        db_.get(), "INSERT INTO receipts (kind, destination, bytes, details, ok) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert) return fail(std::move(insert).error());
    insert->bind_text(1, kind_text(receipt.kind))
        .bind_text(2, receipt.destination)
        .bind_unsigned(3, receipt.bytes)
        .bind_text(4, details)
        .bind_int(5, receipt.ok ? 1 : 0);
    // No trim is tried when the insert failed, so the rows already there stay as they were.
    if (auto ran = insert->run(); !ran) return ran;

    // A separate statement: when it fails the new receipt stays and its error is returned.
    auto trim = sql::Statement::prepare(
        db_.get(), "DELETE FROM receipts WHERE id NOT IN (SELECT id FROM receipts ORDER BY id DESC LIMIT ?1)");
    if (!trim) return fail(std::move(trim).error());
    // The newest are told by id, not by created_at. With a limit of 3 and ids 1 to 4, the subquery
    // keeps 4, 3 and 2, and row 1 is deleted.
    return trim->bind_int(1, kMaxReceipts).run();
}

core::CoreResult<std::uint64_t> Store::receipt_count() {
    std::lock_guard lock(mutex_);
    auto stmt = sql::Statement::prepare(db_.get(), "SELECT COUNT(*) FROM receipts");
    if (!stmt) return fail(std::move(stmt).error());
    auto read = stmt->first([](sql::Row& row) { return row.quantity(0); });
    if (!read) return fail(std::move(read).error());
    return read->value_or(0);
}

core::CoreResult<std::vector<ReceiptRecord>> Store::receipts(std::uint64_t limit) {
    std::vector<sql::Damage> damage;
    // The lambda ends the statement and the lock before report runs, so logging does not hold up
    // the database; damage is declared outside it to outlive that scope.
    auto records = [&]() -> core::CoreResult<std::vector<ReceiptRecord>> {
        std::lock_guard lock(mutex_);
        auto stmt = sql::Statement::prepare(db_.get(),
                                            "SELECT id, created_at, kind, destination, bytes, details, ok FROM receipts "
                                            "ORDER BY id DESC LIMIT ?1");
        if (!stmt) return fail(std::move(stmt).error());
        return stmt->bind_unsigned(1, limit).collect_readable(
            [](sql::Row& row) {
                ReceiptRecord record;
                record.id = row.integer(0);
                record.created_at = row.integer(1);
                // Only exactly "speech" counts, and a list that cannot be read is empty.
                record.kind = kind_from_text(row.bytes(2));
                record.destination = row.text(3);
                record.bytes = row.quantity(4);
                // Taken with bytes, not text, so a NULL or ill-formed list costs only the details;
                // the rest of the receipt is still read.
                record.details = sql::read_json_list(core::utf8::repaired(row.bytes(5)));
                record.ok = row.flag(6);
                return record;
            },
            sql::BadText::Repair, damage);
    }();
    report(damage, {"receipt unreadable, skipped", "receipt not UTF-8, repaired"});
    return records;
}

core::CoreResult<void> Store::clear_receipts() {
    std::lock_guard lock(mutex_);
    return sql::exec(db_.get(), "DELETE FROM receipts");
}

}  // namespace nv::store
