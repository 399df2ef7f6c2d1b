#pragma once

// Notes as the notes page writes them, and the earlier bodies kept as versions.

#include <cstdint>
#include <string>

namespace nv::store {

// Most versions a note keeps; older ones are dropped as new ones come.
inline constexpr std::int64_t kMaxNoteVersions = 50;

struct Note {
    std::int64_t id = 0;
    std::string title;
    std::string body;
    std::int64_t created_at = 0;  // Unix seconds, set by the database
    std::int64_t updated_at = 0;  // Unix seconds, moved by every save

    // {"id":…,"title":…,"body":…,"created_at":…,"updated_at":…}, compact.
    std::string to_json() const;

    friend bool operator==(const Note&, const Note&) = default;
};

// A body that a save replaced.
struct NoteVersion {
    std::int64_t id = 0;
    std::int64_t note_id = 0;
    std::string body;
    std::int64_t created_at = 0;

    friend bool operator==(const NoteVersion&, const NoteVersion&) = default;
};

}  // namespace nv::store
