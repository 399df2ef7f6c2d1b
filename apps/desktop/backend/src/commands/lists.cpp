/*
 * Serves the dictionary, the snippets and the dictation history from the store. A change to the
 * dictionary or the snippets goes through three steps: the store takes it, the text pipeline is
 * rebuilt from it, and the whole new list is sent back, so the page need not ask again. History
 * commands stop at the store, since the text pipeline is not rebuilt for them. An error at any
 * step ends the command with that error's display text.
 */
#include "nv/app/commands/lists.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "nv/app/commands/table.hpp"
#include "nv/app/state.hpp"
#include "nv/core/text.hpp"

namespace nv::app::commands {

namespace {

using SharedState = std::shared_ptr<AppState>;

// Trims only to decide; the text itself is left alone, so callers pass on what the user typed,
// outer blanks included.
bool blank(std::string_view text) { return core::trim(text).empty(); }

std::string cannot_be_empty(std::string_view what) { return fmt::format("{} cannot be empty", what); }

os::CommandReply dictionary_reply(AppState& s) {
    auto entries = s.store->dictionary();
    if (!entries) return core::fail(entries.error().display());
    // Starting from array() makes an empty dictionary reply [] where a default JSON value would
    // reply null.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& entry : *entries) rows.push_back({{"heard", entry.heard}, {"written", entry.written}});
    return json_reply(rows);
}

os::CommandReply snippets_reply(AppState& s) {
    auto snippets = s.store->snippets();
    if (!snippets) return core::fail(snippets.error().display());
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& snippet : *snippets) rows.push_back({{"trigger", snippet.trigger}, {"body", snippet.body}});
    return json_reply(rows);
}

// A stored change reaches dictation, and the online hints, before the page hears of it.
template <class T>
os::CommandReply after_change(AppState& s, const core::CoreResult<T>& changed, os::CommandReply (*list)(AppState&)) {
    // The order matters: a refused change must not trigger a rebuild, and the list is read last so
    // that it shows the stored result. If the rebuild fails, the reply is an error although the
    // change is already in the store.
    if (!changed) return core::fail(changed.error().display());
    if (auto rebuilt = s.rebuild_text_pipeline(); !rebuilt) return core::fail(rebuilt.error().display());
    return list(s);
}

os::CommandReply upsert_dictionary(App&, const SharedState& s, const core::DictionaryEntry& entry) {
    // Both halves are required, and the first blank one names the error. The check comes before
    // the store is touched.
    if (blank(entry.heard)) return core::fail(cannot_be_empty("the heard phrase"));
    if (blank(entry.written)) return core::fail(cannot_be_empty("the spelling"));
    return after_change(*s, s->store->upsert_dictionary(entry), dictionary_reply);
}

os::CommandReply remove_dictionary(App&, const SharedState& s, const std::string& heard) {
    return after_change(*s, s->store->remove_dictionary(heard), dictionary_reply);
}

os::CommandReply upsert_snippet(App&, const SharedState& s, const core::Snippet& snippet) {
    // The same rule as for the dictionary: a snippet needs both a trigger and a body that are more
    // than blanks.
    if (blank(snippet.trigger)) return core::fail(cannot_be_empty("the trigger phrase"));
    if (blank(snippet.body)) return core::fail(cannot_be_empty("the snippet text"));
    return after_change(*s, s->store->upsert_snippet(snippet), snippets_reply);
}

os::CommandReply remove_snippet(App&, const SharedState& s, const std::string& trigger) {
    return after_change(*s, s->store->remove_snippet(trigger), snippets_reply);
}

os::CommandReply get_history(App&, const SharedState& s, const std::optional<std::string>& query,
                             std::optional<std::uint64_t> limit) {
    // A view into query, which outlives the store call below. Left empty, it asks for history
    // without a search.
    std::optional<std::string_view> search;
    // A query of blanks searches nothing; any other is taken as sent, blanks included.
    if (query && !blank(*query)) search = *query;
    // A missing limit becomes the default, and one above the maximum is cut down to it. A limit of
    // 0 passes through as 0.
    const std::uint64_t rows = std::min<std::uint64_t>(limit.value_or(kHistoryDefaultLimit), kHistoryMaxLimit);
    auto items = s->store->history(search, rows);
    if (!items) return core::fail(items.error().display());
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const auto& item : *items) {
        reply.push_back({{"id", item.id},
                         {"created_at", item.created_at},
                         {"text", item.text},
                         {"speech_ms", item.speech_ms},
                         {"model_id", item.model_id}});
    }
    return json_reply(reply);
}

// For commands with nothing to show: success becomes a null reply, and the page has to ask for the
// history again if it wants the new rows.
os::CommandReply done(const core::CoreResult<void>& result) {
    if (!result) return core::fail(result.error().display());
    return null_reply();
}

}  // namespace

void add_lists_commands(Table& table) {
    table.add("get_dictionary", params(state), [](App&, const SharedState& s) { return dictionary_reply(*s); });
    // The names given to params are the argument names in the call, and their order must match the
    // handler's parameters after App.
    table.add("upsert_dictionary",
              params(state, record<core::DictionaryEntry>("entry", &core::DictionaryEntry::from_value)),
              upsert_dictionary);
    table.add("remove_dictionary", params(state, text("heard")), remove_dictionary);
    table.add("get_snippets", params(state), [](App&, const SharedState& s) { return snippets_reply(*s); });
    table.add("upsert_snippet", params(state, record<core::Snippet>("snippet", &core::Snippet::from_value)),
              upsert_snippet);
    table.add("remove_snippet", params(state, text("trigger")), remove_snippet);
    table.add("get_history", params(state, optional_text("query"), limit("limit")), get_history);
    table.add("delete_history", params(state, id("id")),
              [](App&, const SharedState& s, std::int64_t row) { return done(s->store->delete_history(row)); });
    table.add("clear_history", params(state),
              [](App&, const SharedState& s) { return done(s->store->clear_history()); });
}

}  // namespace nv::app::commands
