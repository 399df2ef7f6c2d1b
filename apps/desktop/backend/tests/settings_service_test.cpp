#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nv/app/settings_service.hpp"
#include "nv/core/log.hpp"
#include "nv/hotkey/macos_impl.hpp"
#include "nv/os/sim/global_shortcuts.hpp"
#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"
#include "state_fixture.hpp"

namespace nv::app::settings_service {
namespace {

using namespace std::chrono_literals;

using testing::StateFixture;

constexpr const char* kNeedsHttps = "the service address must start with https://";
constexpr const char* kNoHost = "the service address has no host name";
constexpr const char* kPlainHttp =
    "use https:// for a service on the internet; http:// is only allowed on this computer or your own network";

std::string outcome(const core::Result<std::string, std::string>& result) {
    return result ? "= " + *result : result.error();
}

TEST(ServiceAddress, KeepsHttpsAndAllowsPlainHttpOnlyOnTheUsersOwnNetwork) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://api.example.com/v1/", "= https://api.example.com/v1"},
        {" \u00A0https://api.example.com//\t", "= https://api.example.com"},
        {"https://", kNeedsHttps},
        {"http://", kNeedsHttps},
        {"", kNeedsHttps},
        {"HTTPS://api.example.com", kNeedsHttps},
        {"ftp://api.example.com", kNeedsHttps},
        {"https:///v1", kNoHost},
        {"http://localhost:8080/v1", "= http://localhost:8080/v1"},
        {"http://LocalHost", "= http://LocalHost"},
        {"http://nas.lan/v1", "= http://nas.lan/v1"},
        {"http://box.Local:80", "= http://box.Local:80"},
        {"http://10.0.0.5", "= http://10.0.0.5"},
        {"http://127.0.0.1:11434/v1", "= http://127.0.0.1:11434/v1"},
        {"http://172.16.0.1", "= http://172.16.0.1"},
        {"http://172.31.255.1/x", "= http://172.31.255.1/x"},
        {"http://user:secret@192.168.1.20:8000/v1", "= http://user:secret@192.168.1.20:8000/v1"},
        {"http://172.32.0.1", kPlainHttp},
        {"http://192.169.0.1", kPlainHttp},
        {"http://11.0.0.1", kPlainHttp},
        {"http://10.0.0.256", kPlainHttp},
        {"http://lan", kPlainHttp},
        {"http://api.example.com", kPlainHttp},
        {"http://10.example.com", kPlainHttp},
        {"http:///v1", kPlainHttp},
        {"http://localhost@evil.example", kPlainHttp},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(service_address(text)), expected) << '"' << text << '"';
}

TEST(Validate, ChecksInOrderAndNormalises) {
    const auto catalog = asr::Catalog::bundled();
    const auto problem = [&](auto change) {
        core::Settings settings;
        change(settings);
        auto validated = validate(settings, catalog);
        return validated ? std::string("accepted") : validated.error().message();
    };
    EXPECT_EQ(problem([](auto& s) { s.model_id = "speaker-wespeaker-en"; }), "'speaker-wespeaker-en' is not a speech model");
    EXPECT_EQ(problem([](auto& s) { s.model_id = "qwen2.5-1.5b-instruct-q4"; }),
              "'qwen2.5-1.5b-instruct-q4' is not a speech model");
    EXPECT_EQ(problem([](auto& s) { s.model_id = "Moonshine-Base-En-Int8"; }),
              "'Moonshine-Base-En-Int8' is not a speech model");
    EXPECT_EQ(problem([](auto& s) { s.writing_model_id = "moonshine-base-en-int8"; }),
              "'moonshine-base-en-int8' is not a writing model");
    EXPECT_EQ(problem([](auto& s) { s.writing_model_id = "nothing"; }), "'nothing' is not a writing model");
    EXPECT_EQ(problem([](auto& s) { s.cloud.llm_model = "   "; }), "the online model names cannot be empty");
    EXPECT_EQ(problem([](auto& s) {
                  s.cloud.asr_model = "";
                  s.cloud.base_url = "http://example.com";
              }),
              kPlainHttp);
    EXPECT_EQ(problem([](auto& s) { s.shortcuts.meeting = "Ctrl+M"; }),
              "The meeting shortcut needs two modifier keys (for example Ctrl+Alt) plus one key, or one modifier plus "
              "a function key.");

    core::Settings settings;
    settings.language = "  EN ";
    settings.cloud.asr_model = " whisper-1\n";
    settings.cloud.base_url = "https://api.example.com/v1/";
    settings.shortcuts.note = " ctrl + shift + n ";
    settings.min_recording_ms = 50;
    settings.max_recording_secs = 0;
    settings.model_idle_unload_secs = 100000;
    auto normalised = validate(settings, catalog).value();
    EXPECT_EQ(normalised.language, "en");
    EXPECT_EQ(normalised.cloud.asr_model, "whisper-1");
    EXPECT_EQ(normalised.cloud.base_url, "https://api.example.com/v1");
    EXPECT_EQ(normalised.shortcuts.note, "Ctrl+Shift+N");
    EXPECT_EQ(normalised.min_recording_ms, 100u);
    EXPECT_EQ(normalised.max_recording_secs, 5u);
    EXPECT_EQ(normalised.model_idle_unload_secs, 86400u);

    settings.language = "   ";
    settings.min_recording_ms = 5000;
    settings.max_recording_secs = 7200;
    settings.model_idle_unload_secs = 0;
    normalised = validate(settings, catalog).value();
    EXPECT_EQ(normalised.language, std::nullopt);
    EXPECT_EQ(normalised.min_recording_ms, 2000u);
    EXPECT_EQ(normalised.max_recording_secs, 1800u);
    EXPECT_EQ(normalised.model_idle_unload_secs, 0u);
}

TEST(Apply, ARecordEqualToTheOneInForceIsNeitherStoredNorAnnounced) {
    StateFixture fixture;
    // The stored row differs from the settings in force, so that a write would show.
    core::Settings marker;
    marker.theme = core::Theme::Dark;
    ASSERT_TRUE(fixture.state->store->save_settings(marker));

    core::Settings same;
    same.language = " EN";
    same.cloud.base_url = std::string(core::kDefaultCloudBaseUrl) + "/";
    const auto applied = apply(fixture.app, *fixture.state, same);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(*applied, core::Settings{});
    EXPECT_EQ(fixture.state->store->load_settings().value(), marker);
    EXPECT_TRUE(fixture.emitted("settings-changed").empty());
    EXPECT_TRUE(fixture.warmups().empty());
    EXPECT_TRUE(fixture.shortcuts->registered().empty());
}

TEST(Apply, OnlyTheChangedPartsAreApplied) {
    StateFixture fixture;
    const auto plan_hints = [&] { return fixture.state->plan->read([](const cloud::Plan& p) { return p.hints; }); };
    fixture.state->plan->replace(cloud::Plan{{"untouched"}, std::nullopt, core::Processing::Local});
    fixture.state->shortcut_problems.set({"untouched"});

    core::Settings settings;
    settings.theme = core::Theme::Light;
    auto applied = apply(fixture.app, *fixture.state, settings);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(fixture.state->settings.get(), settings);
    EXPECT_EQ(fixture.state->store->load_settings().value(), settings);
    EXPECT_EQ(fixture.emitted("settings-changed"), std::vector<std::string>{settings.serialize()});
    // The windows' frames take the theme's light or dark as the pages do.
    EXPECT_EQ(fixture.shell.color_scheme(), os::ColorScheme::light);
    EXPECT_EQ(plan_hints(), std::vector<std::string>{"untouched"});
    EXPECT_EQ(fixture.state->shortcut_problems.get(), std::vector<std::string>{"untouched"});
    EXPECT_TRUE(fixture.warmups().empty());
    EXPECT_FALSE(fixture.autostart->is_enabled().value());

    // The language alone warms the model up, with the new language.
    settings.language = "de";
    ASSERT_TRUE(apply(fixture.app, *fixture.state, settings));
    EXPECT_EQ(fixture.warmups(), std::vector<std::string>{"moonshine-base-en-int8/de"});
    EXPECT_EQ(plan_hints(), std::vector<std::string>{"untouched"});

    // The summaries switch alone rebuilds the plan and warms nothing up.
    settings.cloud.summaries = true;
    ASSERT_TRUE(apply(fixture.app, *fixture.state, settings));
    EXPECT_TRUE(plan_hints().empty());
    EXPECT_TRUE(fixture.warmups().empty());

    // A shortcut text registers all three again.
    settings.shortcuts.snippet = "Ctrl+Shift+P";
    ASSERT_TRUE(apply(fixture.app, *fixture.state, settings));
    EXPECT_EQ(fixture.shortcuts->registered(),
              (std::vector<std::string>{"Control+Shift+M", "Control+Shift+N", "Control+Shift+P"}));
    EXPECT_TRUE(fixture.state->shortcut_problems.get().empty());
    EXPECT_EQ(fixture.emitted("settings-changed").size(), 4u);
}

TEST(Apply, AChangedChordReachesTheRunningHotkeyAtOnce) {
    using hotkey::kFlagAlternate;
    using hotkey::kFlagControl;
    using hotkey::kFlagShift;
    StateFixture fixture({.hotkey = true});
    const auto hold_and_release = [&](std::uint64_t flags) { return fixture.hold_and_release(flags); };
    const std::vector<core::HotkeyEvent> pressed_released{core::HotkeyEvent::Pressed, core::HotkeyEvent::Released};
    ASSERT_EQ(hold_and_release(kFlagControl | kFlagAlternate), pressed_released);

    core::Settings settings;
    settings.hotkey = core::Chord{core::Key::ctrl, core::Key::shift, core::Key::win};
    ASSERT_TRUE(apply(fixture.app, *fixture.state, settings));
    EXPECT_TRUE(hold_and_release(kFlagControl | kFlagAlternate).empty());
    EXPECT_EQ(hold_and_release(kFlagControl | kFlagShift | hotkey::kFlagCommand), pressed_released);
}

// Two records that differ in every part a save hands over: the dictation chord, the extra
// shortcuts and what the worker does with a dictation.
struct TwoRecords {
    core::Settings first;
    core::Settings second;
    static constexpr std::uint64_t kFirstChord = hotkey::kFlagControl | hotkey::kFlagAlternate;
    static constexpr std::uint64_t kSecondChord = hotkey::kFlagControl | hotkey::kFlagShift | hotkey::kFlagCommand;

    TwoRecords() {
        second.hotkey = core::Chord{core::Key::ctrl, core::Key::shift, core::Key::win};
        second.shortcuts.note = "Ctrl+Shift+P";
        second.cleanup.trailing_space = !first.cleanup.trailing_space;
    }

    // Checks that the store, the worker, the chord and the shortcuts hold the record in force,
    // which must be one of the two.
    void expect_in_force(StateFixture& fixture, const os::sim::SimGlobalShortcuts& shortcuts) const {
        const core::Settings in_force = fixture.state->settings.get();
        ASSERT_TRUE(in_force == first || in_force == second);
        const bool is_second = in_force == second;
        EXPECT_EQ(fixture.state->store->load_settings().value(), in_force);
        const std::vector<core::HotkeyEvent> pressed_released{core::HotkeyEvent::Pressed, core::HotkeyEvent::Released};
        EXPECT_EQ(fixture.hold_and_release(is_second ? kSecondChord : kFirstChord), pressed_released);
        EXPECT_TRUE(fixture.hold_and_release(is_second ? kFirstChord : kSecondChord).empty());
        EXPECT_EQ(shortcuts.registered(),
                  (std::vector<std::string>{"Control+Shift+M", is_second ? "Control+Shift+P" : "Control+Shift+N",
                                            "Control+Shift+S"}));
        const auto text = fixture.dictate();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->ends_with(' '), in_force.cleanup.trailing_space) << '"' << *text << '"';
    }
};

// Global shortcuts that, once asked to, run a task on another thread in the middle of the next
// registration and give it a moment to finish there: another change overtaking the one that
// registers. A task that no registration started runs at `finish`.
class Overtaking final : public os::GlobalShortcuts {
public:
    explicit Overtaking(std::shared_ptr<os::sim::SimGlobalShortcuts> inner) : inner_(std::move(inner)) {}
    ~Overtaking() override { finish(); }

    void overtake_with(std::function<void()> task) {
        std::lock_guard guard(mutex_);
        task_ = std::move(task);
    }
    // Waits for the overtaking task to end.
    void finish() {
        if (overtaker_.valid()) overtaker_.get();
        std::function<void()> task;
        {
            std::lock_guard guard(mutex_);
            task = std::exchange(task_, nullptr);
        }
        if (task) task();
    }

    core::Result<os::Accelerator, std::string> parse(std::string_view text) override { return inner_->parse(text); }
    core::Result<void, std::string> register_shortcut(const os::Accelerator& accelerator, Handler handler) override {
        std::function<void()> task;
        {
            std::lock_guard guard(mutex_);
            task = std::exchange(task_, nullptr);
        }
        if (task) {
            overtaker_ = std::async(std::launch::async, std::move(task));
            // A change that must wait for this one cannot finish here; one that need not, does.
            overtaker_.wait_for(300ms);
        }
        return inner_->register_shortcut(accelerator, std::move(handler));
    }
    core::Result<void, std::string> unregister_all() override { return inner_->unregister_all(); }

private:
    std::shared_ptr<os::sim::SimGlobalShortcuts> inner_;
    std::mutex mutex_;
    std::function<void()> task_;
    std::future<void> overtaker_;
};

struct OvertakingFixture {
    std::shared_ptr<os::sim::SimGlobalShortcuts> shortcuts = std::make_shared<os::sim::SimGlobalShortcuts>();
    std::shared_ptr<Overtaking> overtaking = std::make_shared<Overtaking>(shortcuts);
    StateFixture fixture{{.hotkey = true, .global_shortcuts = overtaking, .heard = "hello there"}};
    const TwoRecords records;
};

TEST(Apply, ASaveThatComesWhileAnotherIsAppliedWaitsForItsEnd) {
    OvertakingFixture f;
    f.overtaking->overtake_with([&] { EXPECT_TRUE(apply(f.fixture.app, *f.fixture.state, f.records.first)); });
    ASSERT_TRUE(apply(f.fixture.app, *f.fixture.state, f.records.second));
    f.overtaking->finish();
    EXPECT_EQ(f.fixture.state->settings.get(), f.records.first) << "the later save is the one in force";
    f.records.expect_in_force(f.fixture, *f.shortcuts);
}

TEST(Apply, SavesAtOnceFromSeveralThreadsLeaveEveryPartWithTheSameRecord) {
    OvertakingFixture f;
    for (int burst = 0; burst < 20; ++burst) {
        std::vector<std::thread> savers;
        for (int t = 0; t < 4; ++t) {
            savers.emplace_back([&, t] {
                for (int i = 0; i < 6; ++i) {
                    (void)apply(f.fixture.app, *f.fixture.state, (t + i) % 2 ? f.records.first : f.records.second);
                }
            });
        }
        for (auto& saver : savers) saver.join();
        f.records.expect_in_force(f.fixture, *f.shortcuts);
        if (HasFailure()) return;
    }
}

// The page ends a shortcut capture and saves the chord it recorded at the same moment: the
// saved chord is in force, whichever of the two runs first, and only it.
TEST(ShortcutCapture, TheChordSavedAsTheCaptureEndsIsTheOneInForce) {
    OvertakingFixture f;
    const auto save = [&](const core::Settings& record) {
        const auto saved = f.fixture.call("save_settings", R"({"settings": )" + record.serialize() + "}");
        EXPECT_TRUE(saved) << saved.error();
    };
    for (const bool save_first : {false, true}) {
        for (const core::Settings* next : {&f.records.second, &f.records.first}) {
            ASSERT_TRUE(f.fixture.call("shortcut_capture", R"({"active": true})"));
            EXPECT_TRUE(f.fixture.hold_and_release(TwoRecords::kFirstChord).empty()) << "paused while recording";
            EXPECT_TRUE(f.fixture.hold_and_release(TwoRecords::kSecondChord).empty()) << "paused while recording";
            if (save_first) {
                // The capture's end overtakes the save if the save registers the shortcuts.
                f.overtaking->overtake_with([&] { EXPECT_TRUE(f.fixture.call("shortcut_capture", R"({"active": false})")); });
                save(*next);
            } else {
                // The save overtakes the capture's end as it puts the shortcuts back.
                f.overtaking->overtake_with([&] { save(*next); });
                EXPECT_TRUE(f.fixture.call("shortcut_capture", R"({"active": false})"));
            }
            f.overtaking->finish();
            ASSERT_EQ(f.fixture.state->settings.get(), *next);
            f.records.expect_in_force(f.fixture, *f.shortcuts);
        }
    }
}

TEST(Apply, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    StateFixture fixture;
    const auto entry = fixture.folder / "config" / "autostart" / "nolvane.desktop";
    core::Settings settings;
    settings.start_with_windows = true;
    ASSERT_TRUE(apply(fixture.app, *fixture.state, settings));
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(nv::testing::read_file(entry).find("Exec=/usr/bin/nolvane --hidden\n"), std::string::npos);

    settings.start_with_windows = false;
    ASSERT_TRUE(apply(fixture.app, *fixture.state, settings));
    EXPECT_FALSE(std::filesystem::exists(entry));

    // An entry that cannot be written is a warning; the save goes through.
    std::filesystem::create_directories(entry.string() + ".partial/blocked");
    core::LogCapture logs;
    settings.start_with_windows = true;
    const auto applied = apply(fixture.app, *fixture.state, settings);
    ASSERT_TRUE(applied) << applied.error().message();
    const auto warnings = logs.find("cannot change start-with-Windows");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, core::Level::Warn);
    EXPECT_EQ(warnings[0].target, "nolvane_lib::settings_service");
    EXPECT_FALSE(warnings[0].field("error")->empty());
    EXPECT_EQ(fixture.emitted("settings-changed").back(), settings.serialize());
}

TEST(Apply, ARecordStoredBeforeALaterStepFailsIsStillAnnounced) {
    StateFixture fixture;
    fixture.engine->crash_next();
    ASSERT_TRUE(fixture.state->dictation.warm_up());
    // The worker is gone once a hand-over fails; wait for that, with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    core::Settings probe;
    while (fixture.state->dictation.update_settings(probe) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }

    core::Settings settings;
    settings.theme = core::Theme::Dark;
    const auto applied = apply(fixture.app, *fixture.state, settings);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), "dictation engine is not running");
    EXPECT_EQ(fixture.state->store->load_settings().value(), settings);
    EXPECT_EQ(fixture.state->settings.get(), settings);
    EXPECT_EQ(fixture.emitted("settings-changed"), std::vector<std::string>{settings.serialize()});
}

TEST(Apply, ARefusedRecordChangesNothing) {
    StateFixture fixture;
    core::Settings settings;
    settings.theme = core::Theme::Dark;
    settings.cloud.base_url = "http://api.example.com";
    EXPECT_EQ(apply(fixture.app, *fixture.state, settings).error().message(), kPlainHttp);
    EXPECT_EQ(fixture.state->settings.get(), core::Settings{});
    EXPECT_EQ(fixture.state->store->load_settings().value(), core::Settings{});
    EXPECT_TRUE(fixture.emitted("settings-changed").empty());
}

// ---- loading at start ----

namespace fs = std::filesystem;

void set_stored(const fs::path& db, const std::string& value) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE settings SET value = ?1", -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// 2026-12-17 19:06:06 UTC.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797534366));
constexpr const char* kCopy = "unreadable-settings-2026-12-17-190606";

// Settings that cannot be read are kept byte for byte in a file of their own before anything can
// replace them, and told once.
TEST(Load, KeepsUnreadableSettingsBesideTheDatabaseOnceAndNeverOverAnotherFile) {
    nv::testing::TempDir dir;
    const fs::path db = dir / "nolvane.db";
    auto opened = store::Store::open(db);
    ASSERT_TRUE(opened);
    store::Store& store = **opened;
    core::Settings saved;
    saved.hotkey = core::Chord::from_str("Ctrl+Shift+Space").value();
    ASSERT_TRUE(store.save_settings(saved));

    auto loaded = load(store, dir.path(), kNow);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->settings, saved);
    EXPECT_FALSE(loaded->reset);

    // Damaged, with a byte that is not UTF-8; a file of the copy's first name is the user's own.
    const std::string damaged = R"({"hotkey":"Ctrl+Shift+Space","processing":"hybr)" + std::string("\xFF");
    set_stored(db, damaged);
    nv::testing::write_file(dir / (std::string(kCopy) + ".txt"), "the user's own");
    core::LogCapture logs;
    loaded = load(store, dir.path(), kNow);
    ASSERT_TRUE(loaded) << loaded.error().diagnostic();
    EXPECT_EQ(loaded->settings, core::Settings{});
    ASSERT_TRUE(loaded->reset);
    const fs::path copy = dir / (std::string(kCopy) + " (2).txt");
    EXPECT_EQ(loaded->reset->copy, copy);
    EXPECT_FALSE(loaded->reset->copy_error);
    EXPECT_EQ(loaded->reset->error, *logs.find("stored settings unreadable, using defaults").at(0).field("error"));
    EXPECT_EQ(nv::testing::read_file(copy), damaged);
    EXPECT_EQ(nv::testing::read_file(dir / (std::string(kCopy) + ".txt")), "the user's own");
    EXPECT_EQ(*logs.find("unreadable settings kept").at(0).field("file"), copy.string());

    // The next start finds the same text kept: nothing new to keep or to tell.
    const auto names = folder_names(dir.path());
    loaded = load(store, dir.path(), kNow + std::chrono::hours(1));
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->reset);
    EXPECT_EQ(folder_names(dir.path()), names);

    // Other damage is new again.
    set_stored(db, "{");
    loaded = load(store, dir.path(), kNow + std::chrono::hours(1));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->reset);
    EXPECT_EQ(loaded->reset->copy, dir / "unreadable-settings-2026-12-17-200606.txt");
    EXPECT_EQ(nv::testing::read_file(*loaded->reset->copy), "{");
}

TEST(Load, SettingsThatCannotBeKeptAreStillToldWithWhy) {
    nv::testing::TempDir dir;
    auto opened = store::Store::open(dir / "nolvane.db");
    ASSERT_TRUE(opened);
    ASSERT_TRUE((*opened)->save_settings(core::Settings{}));
    set_stored(dir / "nolvane.db", "not json");
    const fs::path gone = dir / "gone";

    core::LogCapture logs;
    const auto loaded = load(**opened, gone, kNow);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->reset);
    EXPECT_FALSE(loaded->reset->copy);
    const std::string why = "cannot write " + (gone / (std::string(kCopy) + ".txt")).string() + ": No such file or directory";
    EXPECT_EQ(loaded->reset->copy_error, why);
    const auto failed = logs.find("cannot keep the unreadable settings");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, core::Level::Error);
    EXPECT_EQ(*failed[0].field("error"), why);
}

}  // namespace
}  // namespace nv::app::settings_service
