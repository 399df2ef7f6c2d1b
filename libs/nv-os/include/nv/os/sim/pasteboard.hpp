#pragma once

// A pasteboard for tests: its contents can be set as another application would leave them and
// read back with their types, and every call made on it is recorded.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nv/os/pasteboard.hpp"

namespace nv::os::sim {

class SimPasteboard final : public Pasteboard {
public:
    struct Entry {
        std::string type;
        // Absent: the type is on offer but its data cannot be had.
        std::optional<std::string> data;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::vector<std::string> types() override;
    std::optional<std::string> data_for_type(std::string_view type) override;
    void clear_contents() override;
    void set_string(std::string_view text, std::string_view type) override;
    void set_data(std::string_view data, std::string_view type) override;

    // Replaces the contents without recording a call.
    void set_contents(std::vector<Entry> entries);
    std::vector<Entry> contents() const;
    // The calls made through the interface, such as "types", "data_for_type public.png",
    // "clear_contents", "set_string public.utf8-plain-text", "set_data public.png".
    std::vector<std::string> calls() const;

private:
    void put(std::string_view type, std::string_view data);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::string> calls_;
};

}  // namespace nv::os::sim
