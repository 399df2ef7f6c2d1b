/*
 * Answers the note commands by handing each one to the store and turning the outcome into a reply.
 * add_notes_commands ties a command name and a list of expected parameters to each handler, so
 * handlers receive typed values instead of raw JSON. They keep no state of their own: everything
 * goes through the store held by the shared state. A store error ends a command with its display
 * text as the failure.
 */
#include "nv/app/commands/notes.hpp"

#include "nv/app/commands/table.hpp"
#include "nv/app/state.hpp"
#include "nv/core/text.hpp"

namespace nv::app::commands {

namespace {

using SharedState = std::shared_ptr<AppState>;

// Shared by create, update and restore, so all three answer with the note as the store returned
// it, not with an echo of what was sent.
os::CommandReply note_reply(const core::CoreResult<store::Note>& note) {
    if (!note) return core::fail(note.error().display());
    return note->to_json();
}

os::CommandReply list_notes(App&, const SharedState& s, const std::optional<std::string>& query) {
    // Left empty, it asks the store for no search at all. Otherwise it is a view into query, which
    // outlives the call: " ab " goes through with both blanks, while "  " leaves it empty.
    std::optional<std::string_view> search;
    // A query of blanks lists every note; any other is searched for as sent, blanks included.
    if (query && !core::trim(*query).empty()) search = *query;
    auto notes = s->store->notes(search);
    if (!notes) return core::fail(notes.error().display());
    return json_array(*notes);
}

os::CommandReply create_note(App&, const SharedState& s, const std::optional<std::string>& title,
                             const std::optional<std::string>& body) {
    // A missing title or body becomes empty text, so a command that sends neither still asks for a
    // note.
    return note_reply(s->store->create_note(title.value_or(""), body.value_or("")));
}

os::CommandReply update_note(App&, const SharedState& s, std::int64_t id, const std::string& title,
                             const std::string& body) {
    return note_reply(s->store->update_note(id, title, body));
}

os::CommandReply delete_note(App&, const SharedState& s, std::int64_t id) {
    if (auto deleted = s->store->delete_note(id); !deleted) return core::fail(deleted.error().display());
    return null_reply();
}

os::CommandReply note_versions(App&, const SharedState& s, std::int64_t id) {
    auto versions = s->store->note_versions(id);
    if (!versions) return core::fail(versions.error().display());
    // Made an array explicitly: a default JSON value is null, and a note without versions must be
    // answered with an empty list.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const store::NoteVersion& version : *versions) {
        rows.push_back({{"id", version.id},
                        {"note_id", version.note_id},
                        {"body", version.body},
                        {"created_at", version.created_at}});
    }
    return json_reply(rows);
}

// Takes the version's id, not the note's, and replies with the whole note.
os::CommandReply restore_note_version(App&, const SharedState& s, std::int64_t version_id) {
    return note_reply(s->store->restore_note_version(version_id));
}

}  // namespace

// The parameters are listed in the order of the handler's arguments after App, so a change to one
// needs the same change to the other.
void add_notes_commands(Table& table) {
    table.add("list_notes", params(state, optional_text("query")), list_notes);
    table.add("create_note", params(state, optional_text("title"), optional_text("body")), create_note);
    // The editor saves as the user types: a later save must never be overtaken by an earlier one.
    table.add_ordered("update_note", params(state, id("id"), text("title"), text("body")), update_note);
    table.add("delete_note", params(state, id("id")), delete_note);
    table.add("note_versions", params(state, id("id")), note_versions);
    table.add("restore_note_version", params(state, id("versionId")), restore_note_version);
}

}  // namespace nv::app::commands
