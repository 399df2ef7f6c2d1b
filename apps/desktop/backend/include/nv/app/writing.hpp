#pragma once

// The meeting summary: written by the online service when the user asked for that and it can,
// otherwise on the device, with a note saying why the service was not used.

#include <optional>
#include <string>
#include <string_view>

#include "nv/brief/brief.hpp"

namespace nv::app {

struct AppState;

enum class SummarySource {
    Online,  // the online service
    Device,  // an on-device writing model (known to the pages; not produced here)
    Quick,   // the extractive summary
};

// "online", "device" or "quick", as the pages receive it.
std::string_view summary_source_text(SummarySource source) noexcept;

struct SummaryResult {
    brief::Brief brief;
    std::optional<std::string> note;
    SummarySource source = SummarySource::Quick;
};

namespace writing {

// Never fails. Blocks for as long as the online service takes; holds no lock meanwhile.
SummaryResult summarize(AppState& state, std::string_view transcript);

}  // namespace writing
}  // namespace nv::app
