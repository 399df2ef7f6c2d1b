#pragma once

// A privacy receipt: the record of one use of the online service. The online client builds
// one for every request; the store keeps them for the pages.

#include <cstdint>
#include <string>
#include <vector>

namespace nv::core {

enum class ReceiptKind : std::uint8_t {
    Speech,  // audio was sent
    Text,    // text was sent
};

struct Receipt {
    std::string destination;           // the service's host, with ":" and the port when given
    std::vector<std::string> details;  // lines saying what was sent
    std::uint64_t bytes = 0;           // size of the request body
    ReceiptKind kind = ReceiptKind::Text;
    bool ok = false;                   // the request succeeded

    friend bool operator==(const Receipt&, const Receipt&) = default;
};

// Where receipts go; shared between threads and never failing towards the caller.
class ReceiptSink {
public:
    virtual ~ReceiptSink() = default;
    virtual void record(const Receipt& receipt) = 0;
};

}  // namespace nv::core
