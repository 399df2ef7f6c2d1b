/*
 * Models a pasteboard as an ordered list of typed entries under one mutex. The reading and writing
 * operations log themselves before touching the list, and both setters store through put, which
 * keeps one entry per type. set_contents and contents bypass the log, so a test can prepare and
 * examine the list without adding to calls().
 */
#include "nv/os/sim/pasteboard.hpp"

#include <algorithm>
#include <utility>

namespace nv::os::sim {

std::vector<std::string> SimPasteboard::types() {
    std::lock_guard guard(mutex_);
    calls_.emplace_back("types");
    std::vector<std::string> names;
    for (const auto& entry : entries_) names.push_back(entry.type);
    return names;
}

// The log line is written before the search, so asking for an absent type is recorded as well.
std::optional<std::string> SimPasteboard::data_for_type(std::string_view type) {
    std::lock_guard guard(mutex_);
    calls_.push_back("data_for_type " + std::string(type));
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return entry.type == type; });
    if (it == entries_.end()) return std::nullopt;
    return it->data;
}

void SimPasteboard::clear_contents() {
    std::lock_guard guard(mutex_);
    calls_.emplace_back("clear_contents");
    entries_.clear();
}

void SimPasteboard::set_string(std::string_view text, std::string_view type) {
    std::lock_guard guard(mutex_);
    // Only the type is logged, not the text; a test that needs the data reads it from contents().
    calls_.push_back("set_string " + std::string(type));
    put(type, text);
}

void SimPasteboard::set_data(std::string_view data, std::string_view type) {
    std::lock_guard guard(mutex_);
    calls_.push_back("set_data " + std::string(type));
    put(type, data);
}

void SimPasteboard::set_contents(std::vector<Entry> entries) {
    std::lock_guard guard(mutex_);
    // Replaces the whole list as given, without merging repeated types; data_for_type would return
    // the first of them.
    entries_ = std::move(entries);
}

std::vector<SimPasteboard::Entry> SimPasteboard::contents() const {
    std::lock_guard guard(mutex_);
    return entries_;
}

std::vector<std::string> SimPasteboard::calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

// A type written again replaces its data in place, as a pasteboard item holds each type once.
void SimPasteboard::put(std::string_view type, std::string_view data) {
    // Expects the caller to hold mutex_. Writing types a, b and then a again leaves the order a,
    // b, with a's data renewed.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return entry.type == type; });
    if (it != entries_.end()) {
        it->data = std::string(data);
    } else {
        entries_.push_back({std::string(type), std::string(data)});
    }
}

}  // namespace nv::os::sim
