#include "nv/app/bootstrap.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "nv/app/app.hpp"
#include "nv/app/app_context.hpp"
#include "nv/app/bridge.hpp"
#include "nv/app/detect_service.hpp"
#include "nv/app/secrets.hpp"
#include "nv/app/settings_service.hpp"
#include "nv/app/shortcuts.hpp"
#include "nv/app/state.hpp"
#include "nv/app/tray.hpp"
#include "nv/asr/engine.hpp"
#include "nv/asr/speaker.hpp"
#include "nv/asr/store.hpp"
#include "nv/audio/capture.hpp"
#include "nv/cloud/hybrid.hpp"
#include "nv/core/log.hpp"
#include "nv/core/runtime.hpp"
#include "nv/insert/macos_impl.hpp"
#include "nv/platform/macos.hpp"
#include "nv/store/store.hpp"
#include "nv/text/processor.hpp"
#include "nv/vad/energy.hpp"

namespace nv::app {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "nolvane_lib::bootstrap";
constexpr std::string_view kSetupTarget = "nolvane_lib";

bool wayland_session() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (session && std::string_view(session) == "wayland");
}

vad::EnergyVad segmenter() {
    vad::EnergyVad vad;
    vad.frame_ms = 20;
    vad.min_speech_ms = 120;
    vad.hangover_ms = 350;
    vad.pad_ms = 150;
    vad.merge_gap_ms = 600;
    vad.max_span_secs = 25;
    vad.noise_factor = 3.0f;
    vad.min_threshold = 0.004f;
    return vad;
}

// A database that cannot be used stops every start: which file it is, and the way out. Its
// -wal and -shm files go with it, or the next start would read them into the new database.
std::string unusable_database(const std::filesystem::path& database) {
    const std::string name = database.filename().string();
    return fmt::format(
        "Nolvane keeps its data in the file {0}, which it cannot use. Move that file out of its folder (with "
        "{1}-wal and {1}-shm, if they are beside it) and start Nolvane again: it then starts with empty data, as on "
        "its first start. Your downloaded speech models stay, and the moved file keeps what it holds.",
        database.string(), name);
}

// The database writes files of its own beside it (its journal), so a folder that cannot be
// written stops the start even when the file itself can be: said of the folder, with the way out
// that works. Moving the file aside would only hide the user's data. Nothing when it can be.
std::optional<std::string> unwritable_folder(const std::filesystem::path& folder) {
    // Asked of the system rather than read from the permission bits, which do not bind every user
    // (root) nor tell of a read-only disk or a folder made immutable.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
    const std::string reason = std::strerror(errno);
    return fmt::format(
        "Nolvane cannot write in its data folder, {0}, so it cannot start. Your data in it is untouched. Give your "
        "user write access to that folder (for example with: chmod u+w \"{0}\") and start Nolvane again.\n\n"
        "The system says: {1}.",
        folder.string(), reason);
}

// The store, the components, the worker, the hotkey and the warm-up, and the state built from
// them. A failure of a step the application cannot run without is returned; everything built
// up to then goes with it, the worker and the audio thread included.
core::CoreResult<std::shared_ptr<AppState>> build_state(const Platform& platform, Paths paths,
                                                        asr::Catalog catalog) {
    // The start cannot go on without these: their errors name the file, for the user to find.
    const auto in_database = [&](const core::CoreError& error) {
        return core::CoreError::store(fmt::format("{}: {}", paths.db_path.string(), error.message()));
    };
    auto opened = store::Store::open(paths.db_path);
    if (!opened) return core::fail(in_database(opened.error()));
    std::shared_ptr<store::Store> store = std::move(*opened);
    // Damage that opening does not notice gets its word before anything fails for it; what can
    // still be read stays usable, so the start goes on.
    std::optional<DatabaseDamage> damage;
    if (auto checked = store->check(); !checked) {
        core::log(core::Level::Error, kTarget, "database check failed",
                  {{"file", paths.db_path.string()}, {"error", checked.error().message()}});
        damage = DatabaseDamage{paths.db_path, checked.error().message()};
    }
    auto loaded = settings_service::load(*store, paths.data_dir, std::chrono::system_clock::now());
    if (!loaded) return core::fail(in_database(loaded.error()));
    core::Settings settings = std::move(loaded->settings);
    if (auto closed = store->close_stale_meetings(); !closed) return core::fail(in_database(closed.error()));

    std::unique_ptr<text::SharedTextProcessor> processor;
    {
        auto dictionary = store->dictionary();
        if (!dictionary) return core::fail(in_database(dictionary.error()));
        auto snippets = store->snippets();
        if (!snippets) return core::fail(in_database(snippets.error()));
        processor = std::make_unique<text::SharedTextProcessor>(*dictionary, *snippets);
    }
    std::shared_ptr<text::PipelineLock> text = processor->lock();
    auto plan = std::make_shared<cloud::SharedPlan>();

    auto capture = audio::DeviceCapture::create(platform.audio);
    if (!capture) return core::fail(std::move(capture).error());
    // What the computer plays, beside the microphone in a meeting. Where there is nothing to
    // play through, the meeting records the microphone once, not again as the other side.
    auto computer_audio =
        audio::DeviceCapture::create(platform.audio, core::Clock::system(), audio::MissingComputerAudio::Fail);
    if (!computer_audio) return core::fail(std::move(computer_audio).error());

    core::DictationPorts ports;
    ports.capture = std::move(*capture);
    ports.computer_audio = std::move(*computer_audio);
    ports.segmenter = std::make_unique<vad::EnergyVad>(segmenter());
    ports.engine = std::make_unique<cloud::HybridEngine>(
        std::make_unique<asr::SherpaEngine>(asr::ModelStore(paths.models_dir), catalog), plan);
    ports.processor = std::move(processor);
    ports.inserter = std::make_unique<insert::SystemInserter>(
        250ms, 600ms, true,
        insert::Desktop{platform.keyboard, platform.pasteboard, platform.accessibility, platform.primary_selection});
    ports.history = std::make_unique<store::StoreHistory>(store);
    ports.meetings = std::make_unique<store::StoreMeetings>(store);
    ports.speakers = std::make_unique<asr::SherpaSpeakers>(asr::ModelStore(paths.models_dir), catalog.models());
    // A chord that types text, stored before such chords were refused, would start a dictation at
    // every such key typed anywhere: the default chord is in force instead. The stored document
    // changes only with the next save, like any other.
    if (core::dictation_chord_problem(settings.hotkey)) {
        core::log(core::Level::Warn, kTarget, "stored dictation chord types text, using the default",
                  {{"chord", settings.hotkey.to_string()}});
        settings.hotkey = core::Chord::default_push_to_talk();
    }
    auto dictation = core::Dictation::spawn(std::move(ports), settings);
    if (!dictation) return core::fail(std::move(dictation).error());

    platform::macos::discard_stale_grants(kIdentifier, *platform.accessibility, *platform.handoffs);
    // Asked for the system's sake (it may start tracking the process); the answer is not used.
    (void)platform.accessibility->is_process_trusted();
    if (!platform.accessibility->listen_event_access()) platform.accessibility->request_listen_event_access();

    std::optional<hotkey::MacHotkey> hotkey;
    std::optional<std::string> hotkey_error;
    if (auto started = start_hotkey(platform, settings.hotkey)) {
        hotkey.emplace(std::move(*started));
    } else {
        hotkey_error = started.error().display();
        core::log(core::Level::Warn, kTarget, "global hotkey unavailable", {{"error", *hotkey_error}});
    }

    // A model that is only partly downloaded loads on first use, after its download finished.
    const asr::ModelEntry* selected = catalog.get(settings.model_id);
    if (selected && asr::ModelStore(paths.models_dir).status(*selected) == asr::ModelStatus::Installed) {
        if (auto queued = dictation->warm_up(); !queued) return core::fail(std::move(queued).error());
    }

    const auto started_at = core::Clock::system().now();
    auto api_key = secrets::load_api_key(*platform.keychain);
    auto state = std::make_shared<AppState>(std::move(paths), std::move(store), std::move(settings),
                                            std::move(*dictation), std::move(hotkey), std::move(hotkey_error),
                                            std::move(text), std::move(catalog), std::move(plan),
                                            std::move(api_key), started_at);
    state->settings_reset = std::move(loaded->reset);
    state->database_damage = std::move(damage);
    state->refresh_cloud_plan();
    return state;
}

}  // namespace

core::CoreResult<hotkey::MacHotkey> start_hotkey(const Platform& platform, const core::Chord& chord) {
    if (!platform.keyboard) {
        // X11 is where the keyboard can be watched: under Wayland only through Xwayland.
        return core::fail(core::CoreError::hotkey(
            wayland_session() ? "no X display to watch the keyboard on: in a Wayland session the hotkey works "
                                "through Xwayland and hears only X applications"
                              : "no X display to watch the keyboard on"));
    }
    return hotkey::MacHotkey::start(chord, platform.keyboard);
}

core::Result<std::shared_ptr<AppState>, std::string> bootstrap(const Platform& platform, Paths paths,
                                                               std::optional<asr::Catalog> catalog) {
    // An entry of an earlier version; whether it was there or could go makes no difference.
    (void)platform.keychain->remove(kIdentifier, secrets::kLegacyAccount);

    const std::filesystem::path database = paths.db_path;
    if (auto unwritable = unwritable_folder(database.parent_path())) {
        core::log(core::Level::Error, kSetupTarget, "startup failed", {{"error", *unwritable}});
        return core::fail(std::move(*unwritable));
    }
    auto built = build_state(platform, std::move(paths), catalog ? std::move(*catalog) : asr::Catalog::bundled());
    if (!built) {
        const std::string error = built.error().display();
        core::log(core::Level::Error, kSetupTarget, "startup failed", {{"error", error}});
        if (built.error().kind() == core::ErrorKind::Store) return core::fail(error + "\n\n" + unusable_database(database));
        return core::fail(error);
    }
    return std::move(*built);
}

core::Result<void, std::string> wire(App& app, std::shared_ptr<AppState> state, const std::vector<std::string>& args,
                                     std::vector<unsigned char> tray_icon_png, std::shared_ptr<PillController> pill) {
    // A snapshot: later changes of the settings do not change how this start ends.
    const bool onboarding_done = state->settings.with([](const core::Settings& s) { return s.onboarding_done; });
    // From here on the commands, the handlers and the threads below find the state.
    app.manage(state);
    settings_service::show_theme(app, state->settings.with([](const core::Settings& s) { return s.theme; }));

    // The extra global shortcuts; their problems go into the state.
    shortcuts::register_all(app, state->settings.with([](const core::Settings& s) { return s.shortcuts; }));

    if (app.shell().has_window("main")) tray::keep_main_window(app);
    if (auto tray = tray::build(app, std::move(tray_icon_png)); !tray) return tray;

    bridge::forward_hotkey_events(app);
    bridge::spawn(app, state->dictation.events(), std::move(pill));
    detect_service::spawn(app);

    const bool hidden = std::find(args.begin(), args.end(), "--hidden") != args.end();
    if (!(hidden && onboarding_done)) show_main_window(app);
    return {};
}

}  // namespace nv::app
