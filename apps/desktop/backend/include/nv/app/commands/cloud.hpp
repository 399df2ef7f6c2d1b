#pragma once

// The online service as the Online mode and Privacy pages see it: whether a key is saved, the
// key saved, removed and tested, and the privacy receipts of what was sent.

#include <cstdint>
#include <string>

#include "nv/core/result.hpp"

namespace nv::app {
struct AppState;
}

namespace nv::app::commands {

class Table;

// The most receipts one call lists, and how many when the page names no number.
inline constexpr unsigned kReceiptsDefaultLimit = 200;
inline constexpr unsigned kReceiptsMaxLimit = 1000;

struct CloudStatus {
    bool has_key = false;
    // The host of the service address, with its port.
    std::string destination;
    std::uint64_t receipts = 0;

    // Fails with the store's text when the receipts cannot be counted.
    static core::Result<CloudStatus, std::string> read(AppState& shared);
    // {"has_key":…,"destination":…,"receipts":…}
    std::string to_json() const;
};

void add_cloud_commands(Table& table);

}  // namespace nv::app::commands
