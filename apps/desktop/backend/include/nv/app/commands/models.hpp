#pragma once

// The speech, writing and speaker models of the catalogue with their install state, their
// downloads in the background, the dictation languages and the microphones.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nv/asr/download.hpp"
#include "nv/asr/manifest.hpp"
#include "nv/asr/store.hpp"

namespace nv::app::commands {

class Table;

// One model as the Models page lists it.
struct ModelRow {
    std::string id;
    std::string name;
    // "speech", "writing" or "speaker".
    std::string_view kind;
    bool multilingual = false;
    std::vector<std::string> languages;
    std::uint32_t size_mb = 0;
    std::string speed;
    std::string quality;
    std::string license;
    std::string note;
    // "missing", "incomplete" or "ready".
    std::string_view status;
    bool downloading = false;

    static ModelRow of(const asr::ModelEntry& entry, asr::ModelStatus status, bool downloading);
    nlohmann::ordered_json to_json() const;
};

struct Language {
    std::string_view code;
    std::string_view name;
    std::string_view native;
};

// The languages dictation offers, in the order the pages show them.
extern const std::array<Language, 43> LANGUAGES;

// The payload of "model-finished": the error's display text, or null; "unreachable" only when the
// download failed without reaching any server.
nlohmann::ordered_json finished_payload(const std::string& model_id,
                                        const core::Result<void, asr::DownloadFailure>& result);

void add_models_commands(Table& table);

}  // namespace nv::app::commands
