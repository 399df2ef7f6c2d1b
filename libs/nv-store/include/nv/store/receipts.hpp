#pragma once

// Privacy receipts as read back for the pages.

#include <cstdint>
#include <string>
#include <vector>

#include "nv/core/receipt.hpp"

namespace nv::store {

// Receipts kept; every insert beyond this drops the oldest.
inline constexpr std::int64_t kMaxReceipts = 2000;

struct ReceiptRecord {
    std::int64_t id = 0;
    std::int64_t created_at = 0;  // Unix seconds, set by the database
    core::ReceiptKind kind = core::ReceiptKind::Text;
    std::string destination;
    std::uint64_t bytes = 0;
    std::vector<std::string> details;
    bool ok = false;

    friend bool operator==(const ReceiptRecord&, const ReceiptRecord&) = default;
};

}  // namespace nv::store
