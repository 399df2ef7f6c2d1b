/*
 * Summarises a transcript, online when the settings ask for it and otherwise with the extractive
 * summary made on the device. A failed online attempt does not fail the call: its reason travels
 * as a note beside the extractive result, and the source tells the caller which way was taken.
 */
#include "nv/app/writing.hpp"

#include <fmt/format.h>

#include "nv/app/cloud_service.hpp"
#include "nv/app/state.hpp"
#include "nv/brief/extractive.hpp"
#include "nv/brief/prompt.hpp"
#include "nv/core/log.hpp"

namespace nv::app {

namespace {

constexpr std::string_view kTarget = "nolvane_lib::writing";

constexpr std::string_view kNoKey = "No API key is saved for the online service.";
constexpr std::string_view kUnreachable = "The online service is not reachable.";
constexpr std::string_view kFailed = "The online service failed ({}).";
constexpr std::string_view kEmpty = "The online service gave an empty answer.";

// The online summary, or the note that says why there is none.
std::variant<brief::Brief, std::string> online_summary(AppState& state, std::string_view transcript) {
    auto client = cloud_service::client(state);
    if (!client) return std::string(kNoKey);
    if (!client->is_reachable()) return std::string(kUnreachable);
    auto written = brief::prompt::summarize_with(*client, transcript);
    if (!written) {
        const std::string error = written.error().display();
        core::log(core::Level::Warn, kTarget, "online summary failed", {{"error", error}});
        return fmt::format(kFailed, error);
    }
    // Action items alone are no summary.
    const bool has_title = written->title && !written->title->empty();
    // A title or a single key point is enough to accept the answer.
    if (written->key_points.empty() && !has_title) return std::string(kEmpty);
    return std::move(*written);
}

}  // namespace

std::string_view summary_source_text(SummarySource source) noexcept {
    switch (source) {
        case SummarySource::Online: return "online";
        case SummarySource::Device: return "device";
        case SummarySource::Quick: return "quick";
    }
    // Reached only by a value outside the enumerators, as the switch returns for each of them.
    return "quick";
}

namespace writing {

// The note is set only when the online way was tried and gave no summary. With processing other
// than Hybrid, or with cloud summaries off, the result is Quick without a note.
SummaryResult summarize(AppState& state, std::string_view transcript) {
    // Both values are copied out in one access, so the settings are not held during the online
    // request.
    const auto [processing, summaries] = state.settings.with([](const core::Settings& s) {
        return std::pair(s.processing, s.cloud.summaries);
    });
    std::optional<std::string> note;
    if (processing == core::Processing::Hybrid && summaries) {
        auto online = online_summary(state, transcript);
        if (auto* brief = std::get_if<brief::Brief>(&online)) {
            return {std::move(*brief), std::nullopt, SummarySource::Online};
        }
        note = std::get<std::string>(std::move(online));
    }
    return {brief::extractive::summarize(transcript), std::move(note), SummarySource::Quick};
}

}  // namespace writing
}  // namespace nv::app
