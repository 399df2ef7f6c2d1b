/*
 * Lists, downloads and removes the speech, speaker and writing models, and lists the languages and
 * input devices. The downloads map in the shared state ties the model commands together: an id is
 * in it from the moment a download is accepted until its thread has finished, and its value is the
 * flag that cancels it. download_model_cmd only starts the work and replies at once; run_download
 * then reports through progress events and one finished event. Each access to the map goes through
 * with, which holds its lock.
 */
#include "nv/app/commands/models.hpp"

#include <fmt/format.h>

#include "nv/app/app.hpp"
#include "nv/app/commands/table.hpp"
#include "nv/app/state.hpp"
#include "nv/asr/download.hpp"
#include "nv/audio/devices.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::app::commands {

namespace {

constexpr std::string_view kTarget = "nolvane_lib::commands::models";
constexpr std::string_view kProgressEvent = "model-progress";
constexpr std::string_view kFinishedEvent = "model-finished";

using SharedState = std::shared_ptr<AppState>;

// Kinds other than Llm and Speaker fall under "speech", a newly added one included, until it gets
// its own case.
std::string_view kind_word(asr::ModelKind kind) {
    switch (kind) {
        case asr::ModelKind::Llm:
            return "writing";
        case asr::ModelKind::Speaker:
            return "speaker";
        default:
            return "speech";
    }
}

// Without a default case, compilers that check enum switches can point out a status that was added
// and not handled. Such a value would read as "missing".
std::string_view status_word(asr::ModelStatus status) {
    switch (status) {
        case asr::ModelStatus::Installed:
            return "ready";
        case asr::ModelStatus::Partial:
            return "incomplete";
        case asr::ModelStatus::Missing:
            break;
    }
    return "missing";
}

nlohmann::ordered_json progress_payload(const asr::DownloadProgress& progress) {
    nlohmann::ordered_json payload;
    payload["model_id"] = progress.model_id;
    payload["bytes_done"] = progress.bytes_done;
    payload["bytes_total"] = progress.bytes_total;
    // Only while a failed attempt is to be made again, so that the usual report keeps its form.
    if (progress.retry) {
        // A list of key and value pairs becomes a JSON object:
        // {"attempt":2,"attempts":5,"unreachable":true} for the second of five attempts with the
        // server out of reach.
        payload["retry"] = {{"attempt", progress.retry->attempt},
                            {"attempts", progress.retry->attempts},
                            {"unreachable", progress.retry->unreachable}};
    }
    return payload;
}

// The whole download of one model, on its own thread. The pages hear of it only through events;
// a failure to deliver one does not stop the download.
void run_download(App& app, const SharedState& s, const asr::ModelEntry& entry, const CancelFlag& cancel) {
    // Called from within download_model, so the events are sent from the download thread.
    const auto progress = [&app](const asr::DownloadProgress& p) {
        (void)app.shell().emit(kProgressEvent, json_text(progress_payload(p)));
    };
    // Blocks this thread until the download ends, whether finished, failed or cancelled.
    const auto downloaded = asr::download_model(s->models, entry, *cancel, progress);

    // The entry goes before the finished event is sent: a page that lists the models on that event
    // must not see the download as still running, and may start it again at once.
    s->downloads.with([&](std::map<std::string, CancelFlag>& running) { running.erase(entry.id); });
    if (downloaded) {
        core::log(core::Level::Info, kTarget, "model download finished", {{"model", entry.id}});
    } else {
        core::log(core::Level::Warn, kTarget, "model download failed",
                  {{"model", entry.id}, {"error", downloaded.error().error.display()}});
    }
    (void)app.shell().emit(kFinishedEvent, json_text(finished_payload(entry.id, downloaded)));

    if (!downloaded) return;
    // The setting is read now, not when the download began, so a choice made in the meantime
    // counts. A model that was not chosen is left unloaded.
    const bool chosen = s->settings.with([&](const core::Settings& settings) { return settings.model_id == entry.id; });
    // The worker loads the model it has just been given; a failed load is the worker's to report.
    if (chosen) (void)s->dictation.warm_up();
}

os::CommandReply list_models(App&, const SharedState& s) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const asr::ModelEntry& entry : s->catalog.models()) {
        // The status and the running download are read one after the other, and anew for each row,
        // so the list is not a picture of one single moment.
        const asr::ModelStatus status = s->models.status(entry);
        const bool downloading = s->downloads.with(
            [&](const std::map<std::string, CancelFlag>& running) { return running.contains(entry.id); });
        rows.push_back(ModelRow::of(entry, status, downloading).to_json());
    }
    return json_reply(rows);
}

os::CommandReply download_model_cmd(App& app, const SharedState& s, const std::string& model_id) {
    const asr::ModelEntry* found = s->catalog.get(model_id);
    if (!found) return core::fail(std::string("unknown model"));
    // The thread gets its own copy of the entry and does not depend on the catalogue's.
    asr::ModelEntry entry = found->clone();
    // Shared by the map, where cancel_download finds it, and by the thread, which can still read
    // it after the map entry is gone.
    auto cancel = std::make_shared<std::atomic<bool>>(false);

    // One holding of the lock for the check and the insertion: of two calls at once, one wins.
    const bool accepted = s->downloads.with([&](std::map<std::string, CancelFlag>& running) {
        // try_emplace leaves an existing entry as it is, so a second request cannot replace the
        // flag of the running download.
        return running.try_emplace(model_id, cancel).second;
    });
    if (!accepted) return core::fail(std::string("that model is already downloading"));

    // The thread holds s by shared pointer, which keeps the state alive, but app only by
    // reference: app must outlive the thread.
    auto started = core::spawn_thread("nv-model-download", [&app, s, entry = std::move(entry), cancel] {
        run_download(app, s, entry, cancel);
    });
    if (!started) {
        // No thread will run to erase the entry, so it is taken back here; otherwise the model
        // would count as downloading until the process ends.
        s->downloads.with([&](std::map<std::string, CancelFlag>& running) { running.erase(model_id); });
        return core::fail(fmt::format("cannot start download: {}", started.error()));
    }
    // Nothing waits for a download: it ends by itself, or with the process.
    started->detach();
    return null_reply();
}

os::CommandReply cancel_download(App&, const SharedState& s, const std::string& model_id) {
    s->downloads.with([&](std::map<std::string, CancelFlag>& running) {
        // Only raises the flag. The entry stays until run_download erases it, so right after a
        // cancel both a new download and a removal can still be refused. An id that is not
        // downloading is ignored, and the reply is null either way.
        if (const auto it = running.find(model_id); it != running.end()) it->second->store(true);
    });
    return null_reply();
}

os::CommandReply remove_model(App&, const SharedState& s, const std::string& model_id) {
    // Only a catalogue id ever names a folder.
    const asr::ModelEntry* entry = s->catalog.get(model_id);
    if (!entry) return core::fail(std::string("unknown model"));
    // A running download writes to the same model, so removal waits until its entry has left the
    // map.
    const bool downloading = s->downloads.with(
        [&](const std::map<std::string, CancelFlag>& running) { return running.contains(entry->id); });
    if (downloading) return core::fail(std::string("cancel the download first"));
    if (auto removed = s->models.remove(entry->id); !removed) return core::fail(removed.error().display());
    return null_reply();
}

os::CommandReply list_languages(App&) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const Language& language : LANGUAGES) {
        nlohmann::ordered_json row;
        row["code"] = language.code;
        row["name"] = language.name;
        row["native"] = language.native;
        rows.push_back(std::move(row));
    }
    return json_reply(rows);
}

// Needs the platform's audio and no stored state, so it also has no state parameter.
os::CommandReply list_input_devices(App& app) {
    auto devices = audio::list_input_devices(*app.platform().audio);
    if (!devices) return core::fail(devices.error().display());
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const audio::InputDevice& device : *devices) {
        nlohmann::ordered_json row;
        row["id"] = device.id;
        row["name"] = device.name;
        row["is_default"] = device.is_default;
        rows.push_back(std::move(row));
    }
    return json_reply(rows);
}

}  // namespace

// The size must match the rows: one row too many does not compile, and one too few leaves an empty
// language at the end. list_languages sends them in this order.
const std::array<Language, 43> LANGUAGES{{
    {"en", "English", "English"},
    {"es", "Spanish", "Español"},
    {"fr", "French", "Français"},
    {"de", "German", "Deutsch"},
    {"pt", "Portuguese", "Português"},
    {"it", "Italian", "Italiano"},
    {"nl", "Dutch", "Nederlands"},
    {"ru", "Russian", "Русский"},
    {"uk", "Ukrainian", "Українська"},
    {"pl", "Polish", "Polski"},
    {"tr", "Turkish", "Türkçe"},
    {"ar", "Arabic", "العربية"},
    {"he", "Hebrew", "עברית"},
    {"fa", "Persian", "فارسی"},
    {"ur", "Urdu", "اردو"},
    {"hi", "Hindi", "हिन्दी"},
    {"bn", "Bengali", "বাংলা"},
    {"ta", "Tamil", "தமிழ்"},
    {"te", "Telugu", "తెలుగు"},
    {"mr", "Marathi", "मराठी"},
    {"pa", "Punjabi", "ਪੰਜਾਬੀ"},
    {"zh", "Chinese", "中文"},
    {"ja", "Japanese", "日本語"},
    {"ko", "Korean", "한국어"},
    {"vi", "Vietnamese", "Tiếng Việt"},
    {"th", "Thai", "ไทย"},
    {"id", "Indonesian", "Bahasa Indonesia"},
    {"ms", "Malay", "Bahasa Melayu"},
    {"tl", "Filipino", "Filipino"},
    {"sv", "Swedish", "Svenska"},
    {"no", "Norwegian", "Norsk"},
    {"da", "Danish", "Dansk"},
    {"fi", "Finnish", "Suomi"},
    {"el", "Greek", "Ελληνικά"},
    {"cs", "Czech", "Čeština"},
    {"sk", "Slovak", "Slovenčina"},
    {"hu", "Hungarian", "Magyar"},
    {"ro", "Romanian", "Română"},
    {"bg", "Bulgarian", "Български"},
    {"hr", "Croatian", "Hrvatski"},
    {"sr", "Serbian", "Српски"},
    {"ca", "Catalan", "Català"},
    {"sw", "Swahili", "Kiswahili"},
}};

// Values go by position and must follow the order of the fields in ModelRow. Kind and status
// become words here, so the row carries no enum.
ModelRow ModelRow::of(const asr::ModelEntry& entry, asr::ModelStatus status, bool downloading) {
    return ModelRow{entry.id,         entry.name,    kind_word(entry.kind), entry.multilingual,
                    entry.languages,  entry.size_mb, entry.speed,           entry.quality,
                    entry.license,    entry.note,    status_word(status),   downloading};
}

// ordered_json keeps keys in the order they are added, so the order of these lines is the order in
// the reply.
nlohmann::ordered_json ModelRow::to_json() const {
    nlohmann::ordered_json row;
    row["id"] = id;
    row["name"] = name;
    row["kind"] = kind;
    row["multilingual"] = multilingual;
    row["languages"] = languages;
    row["size_mb"] = size_mb;
    row["speed"] = speed;
    row["quality"] = quality;
    row["license"] = license;
    row["note"] = note;
    row["status"] = status;
    row["downloading"] = downloading;
    return row;
}

// Success gives {"model_id":"x","error":null}, so the error key is present either way. A failure
// puts the error text there, and adds "unreachable":true only when that was the cause; the key is
// left out otherwise, not set to false.
nlohmann::ordered_json finished_payload(const std::string& model_id,
                                        const core::Result<void, asr::DownloadFailure>& result) {
    nlohmann::ordered_json payload;
    payload["model_id"] = model_id;
    if (result) {
        payload["error"] = nullptr;
        return payload;
    }
    payload["error"] = result.error().error.display();
    // The pages tell a computer that is offline in plain words before the raw text.
    if (result.error().unreachable) payload["unreachable"] = true;
    return payload;
}

void add_models_commands(Table& table) {
    // The argument is spelled modelId in calls, while the events sent back use model_id; the two
    // spellings are part of what the page relies on.
    table.add("list_models", params(state), list_models);
    table.add("download_model_cmd", params(state, text("modelId")), download_model_cmd);
    table.add("cancel_download", params(state, text("modelId")), cancel_download);
    table.add("remove_model", params(state, text("modelId")), remove_model);
    table.add("list_languages", params(), list_languages);
    // A sound server that does not answer holds the call for seconds.
    table.add_long("list_input_devices", params(), list_input_devices);
}

}  // namespace nv::app::commands
