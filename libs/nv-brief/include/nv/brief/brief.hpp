#pragma once

// The one record of a meeting summary, whether written on the device or by the online service.

#include <optional>
#include <string>
#include <vector>

namespace nv::brief {

struct Brief {
    std::vector<std::string> key_points;
    std::vector<std::string> action_items;
    // Proposed meeting title; the caller uses it only for a meeting that has none yet.
    std::optional<std::string> title;

    // The key points as "- " lines, which is what gets stored as the meeting's summary.
    std::string summary_markdown() const;

    friend bool operator==(const Brief&, const Brief&) = default;
};

}  // namespace nv::brief
