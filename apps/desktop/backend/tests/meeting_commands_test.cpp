/*
 * Runs the meeting commands as a page would, by name and JSON arguments, and compares their
 * replies with what the store, the windows and the log then show. The first group uses a fixture
 * whose meetings are mostly written straight into the store. The export group checks how a title
 * becomes a file name and how a free name is found in the documents folder. The last group records
 * through the worker from simulated devices, and there the tests wait for events, because replies
 * come back before the work is done.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "asr_fixtures.hpp"
#include "nv/app/commands/dispatch.hpp"
#include "nv/app/commands/meetings.hpp"
#include "nv/app/new_file.hpp"
#include "nv/app/detect_service.hpp"
#include "nv/app/recorder_service.hpp"
#include "nv/brief/markdown.hpp"
#include "nv/core/log.hpp"
#include "nv/os/audio_sim.hpp"
#include "sim_app.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::StateFixture;

// Joins both outcomes into one string to compare. The "ok " in front keeps a successful reply from
// passing for an error with the same text.
std::string reply_text(const os::CommandReply& reply) { return reply ? "ok " + reply.value() : reply.error(); }

// A finished meeting with two phrases, one without a speaker.
std::int64_t finished_meeting(store::Store& store, std::string_view title) {
    const std::int64_t id = store.begin_meeting(title).value();
    EXPECT_TRUE(store.add_meeting_segment(id, 0, std::string("You"), "Hello there."));
    EXPECT_TRUE(store.add_meeting_segment(id, 1500, std::nullopt, "Yes."));
    EXPECT_TRUE(store.end_meeting(id, 3000));
    return id;
}

class MeetingCommands : public ::testing::Test {
protected:
    os::CommandReply call(const std::string& name, const json& args = json::object()) {
        return fixture.call(name, args.dump());
    }
    json meeting(std::int64_t id) { return json::parse(call("get_meeting", {{"id", id}}).value()); }

    StateFixture fixture;
    // Refers into the fixture's state, so it has to be declared after fixture, which is then built
    // first.
    store::Store& store = *fixture.state->store;
};

TEST_F(MeetingCommands, AMeetingComesWithItsPhrasesInStoreOrder) {
    const std::int64_t id = finished_meeting(store, "Team");
    const std::int64_t empty = store.begin_meeting("").value();
    ASSERT_TRUE(store.end_meeting(empty, 0));

    const std::string reply = call("get_meeting", {{"id", id}}).value();
    // Compared as text, because parsing sorts the keys of an object and would hide the order in
    // which they were sent.
    EXPECT_TRUE(reply.starts_with(R"({"meeting":{"id":)" + std::to_string(id) + R"(,"title":"Team",)")) << reply;
    EXPECT_TRUE(reply.ends_with(R"("segments":[{"start_ms":0,"speaker":"You","text":"Hello there."},)"
                                R"({"start_ms":1500,"speaker":null,"text":"Yes."}]})"))
        << reply;
    // Inside "meeting" the field "segments" is a count; beside it, the field of the same name is
    // the list of phrases.
    EXPECT_EQ(meeting(id)["meeting"]["segments"], 2);
    EXPECT_EQ(meeting(empty)["segments"], json::array());

    // Newest first; the same start second goes by the higher id.
    const auto listed = json::parse(call("list_meetings").value());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], empty);
    EXPECT_EQ(listed[1]["id"], id);

    const auto markdown = store.meeting(id).value();
    // The reply is one JSON string, so it is parsed to get the Markdown with its real line breaks.
    EXPECT_EQ(json::parse(call("meeting_markdown_text", {{"id", id}, {"when", ""}}).value()),
              brief::markdown::meeting_markdown(markdown, store.meeting_segments(id).value(), ""));
}

TEST_F(MeetingCommands, AnUnknownMeetingIsAStorageProblem) {
    EXPECT_EQ(call("list_meetings").value(), "[]");
    // All four get the same arguments. Reading and deleting need only the id, so the extra "when"
    // must do no harm.
    for (const std::string name : {"get_meeting", "delete_meeting", "meeting_markdown_text", "export_meeting"}) {
        EXPECT_EQ(reply_text(call(name, {{"id", 42}, {"when", "today"}})), "storage problem: meeting 42 does not exist")
            << name;
    }
    // Renaming nothing is no error.
    EXPECT_EQ(reply_text(call("rename_meeting", {{"id", 42}, {"title", "x"}})), "ok null");
    EXPECT_EQ(reply_text(call("rename_speaker", {{"id", 42}, {"from", "a"}, {"to", "b"}})), "ok null");
}

TEST_F(MeetingCommands, RenamesTrimTheNewNameAndASpeakerNeedsOne) {
    const std::int64_t id = finished_meeting(store, "Team");
    EXPECT_EQ(reply_text(call("rename_meeting", {{"id", id}, {"title", "  Planning  "}})), "ok null");
    EXPECT_EQ(meeting(id)["meeting"]["title"], "Planning");

    struct Case {
        std::string from, to, reply, stored;
    };
    // The rows share one meeting and run in order. The first four leave "You" in place, and the
    // last one really renames it, so it has to stay last. The old name is matched exactly, whereas
    // the new one is trimmed: " Host " is stored as "Host".
    for (const auto& c : std::vector<Case>{
             {"You", "   ", "a speaker needs a name", "You"},
             {"You", "", "a speaker needs a name", "You"},
             {"you", "Host", "ok null", "You"},   // case counts
             {"You ", "Host", "ok null", "You"},  // so does white space
             {"You", " Host ", "ok null", "Host"},
         }) {
        EXPECT_EQ(reply_text(call("rename_speaker", {{"id", id}, {"from", c.from}, {"to", c.to}})), c.reply)
            << c.from << " -> " << c.to;
        const auto segments = meeting(id)["segments"];
        EXPECT_EQ(segments[0]["speaker"], c.stored) << c.from << " -> " << c.to;
        // A phrase without a speaker matches no old name and stays without one.
        EXPECT_TRUE(segments[1]["speaker"].is_null());
    }
}

TEST_F(MeetingCommands, AMeetingThatStillRecordsIsNotDeleted) {
    const std::int64_t id = store.begin_meeting("Live").value();
    ASSERT_TRUE(store.add_meeting_segment(id, 0, std::string("You"), "Still talking."));
    EXPECT_EQ(reply_text(call("delete_meeting", {{"id", id}})), "stop the meeting before deleting it");
    // The refusal has to come before anything is removed, so the phrase is still there.
    EXPECT_EQ(meeting(id)["segments"].size(), 1u);

    ASSERT_TRUE(store.end_meeting(id, 1000));
    EXPECT_EQ(reply_text(call("delete_meeting", {{"id", id}})), "ok null");
    EXPECT_EQ(reply_text(call("get_meeting", {{"id", id}})), fmt::format("storage problem: meeting {} does not exist", id));
    // Asked of the store directly, since the command already fails for the missing meeting and
    // could not show phrases left behind.
    EXPECT_TRUE(store.meeting_segments(id).value().empty());
}

TEST_F(MeetingCommands, StartAndStopAskTheWorker) {
    EXPECT_EQ(reply_text(call("meeting_stop")), "ok null");  // nothing runs: still null

    const auto started = call("meeting_start", {{"title", " Weekly "}});
    ASSERT_TRUE(started) << started.error();
    // The reply is the bare id as a JSON number, which can be read without a parser.
    const std::int64_t id = std::stoll(*started);
    EXPECT_EQ(meeting(id)["meeting"]["status"], "recording");
    // The refusal speaks of a dictation even when a meeting is what runs.
    EXPECT_EQ(reply_text(call("meeting_start", {{"title", "Second"}})),
              "invalid setting: finish the current dictation before starting a meeting");

    EXPECT_EQ(reply_text(call("meeting_stop")), "ok null");
    // The reply to the stop does not mean that the meeting has ended; the worker sets the status
    // in its own time, so the test waits for it.
    EXPECT_TRUE(eventually([&] { return meeting(id)["meeting"]["status"] == "done"; }));
    // Still one meeting: the refused second start must not leave an empty one in the store.
    EXPECT_EQ(json::parse(call("list_meetings").value()).size(), 1u);
}

TEST_F(MeetingCommands, TheRecorderBadgeChangesSizeOnlyWhenItIsOpen) {
    EXPECT_EQ(reply_text(call("recorder_resize", {{"expanded", false}})), "ok null");
    // Resizing without a badge succeeds, but must not open one.
    EXPECT_FALSE(fixture.shell.window("recorder"));

    fixture.shell.set_monitors({{"screen", {0, 0}, {1920, 1080}, 1.0}});
    recorder_service::open_badge(fixture.app);
    // Taken before the first resize, as the place that both sizes have to keep.
    const auto placed = fixture.shell.window("recorder")->position;
    // Folded, the badge is a square of 56 by 56; unfolded, it grows to 250 in width only.
    for (const auto& [expanded, width] : {std::pair(false, 56.0), std::pair(true, 250.0)}) {
        EXPECT_EQ(reply_text(call("recorder_resize", {{"expanded", expanded}})), "ok null");
        const auto badge = fixture.shell.window("recorder");
        EXPECT_EQ(badge->width, width);
        EXPECT_EQ(badge->height, 56.0);
        EXPECT_EQ(badge->position, placed);
    }
    // A number is not taken for a boolean, not even 1, and the error names both the argument and
    // the command.
    EXPECT_EQ(reply_text(call("recorder_resize", {{"expanded", 1}})),
              "invalid args `expanded` for command `recorder_resize`: invalid type: integer `1`, expected a boolean");
}

TEST_F(MeetingCommands, TheBubbleButtonsCloseItAndRecordTheCall) {
    ASSERT_TRUE(detect_service::open_prompt(fixture.app, "Meet"));
    EXPECT_EQ(reply_text(call("meeting_prompt_dismiss")), "ok null");
    EXPECT_FALSE(fixture.shell.window("prompt"));
    // A second click on a bubble that has already gone is no error.
    EXPECT_EQ(reply_text(call("meeting_prompt_dismiss")), "ok null");

    ASSERT_TRUE(detect_service::open_prompt(fixture.app, "Meet"));
    EXPECT_EQ(reply_text(call("meeting_prompt_start", {{"app", "Meet"}})), "ok null");
    EXPECT_FALSE(fixture.shell.window("prompt"));
    // Set by a start from the bubble, as the mark that the running meeting belongs to a call.
    EXPECT_TRUE(fixture.state->call_meeting.load());
    const auto listed = json::parse(call("list_meetings").value());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], "Meet call");
    EXPECT_EQ(listed[0]["status"], "recording");

    // A refused start is only logged; the page hears null either way.
    fixture.state->call_meeting.store(false);
    core::LogCapture logs;
    EXPECT_EQ(reply_text(call("meeting_prompt_start", {{"app", "Meet"}})), "ok null");
    const auto warned = logs.find("cannot start recording the call");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(*warned[0].field("error"), "invalid setting: finish the current dictation before starting a meeting");
    // The flag was cleared before the second try, so false here shows that a refused start does
    // not set it.
    EXPECT_FALSE(fixture.state->call_meeting.load());
    // The meeting from the first click is still recording, which is why the second was refused; it
    // is stopped here.
    EXPECT_TRUE(call("meeting_stop"));
}

TEST(MeetingBubbleCommands, WorkBeforeTheStateIsThere) {
    // Builds the application without its state, as when a page calls before start-up is complete.
    // The bubble and badge commands still answer null, while a command that has to return data
    // reports the error.
    StateFixture fixture({.managed = false});
    core::LogCapture logs;
    EXPECT_EQ(reply_text(fixture.call("meeting_prompt_start", R"({"app":"Meet"})")), "ok null");
    EXPECT_EQ(reply_text(fixture.call("meeting_prompt_dismiss")), "ok null");
    EXPECT_EQ(reply_text(fixture.call("recorder_resize", R"({"expanded":true})")), "ok null");
    const auto warned = logs.find("cannot start recording the call");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].field("error")->find("not managed"), std::string::npos);
    EXPECT_TRUE(fixture.call("list_meetings").error().find("not managed") != std::string::npos);
}

// ---- export ----

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(MeetingExport, TheFileIsNamedAfterTheTitle) {
    const std::string hundred(100, 'a');
    struct Case {
        std::string title, base;
    };
    // The results fit this order: white space is trimmed first, then dots at the ends. " .notes. "
    // becomes ".notes." and then "notes", but ". notes" keeps its space, as nothing is trimmed
    // after the dots. If nothing is left, as with "...", the id gives the name. Characters such as
    // / : ? * and control characters each become one dash, and inner dots stay.
    for (const auto& c : std::vector<Case>{
             {"Team sync: Q3/Q4 plan?", "Team sync- Q3-Q4 plan-"},
             {"", "Meeting 12"},
             {"   ", "Meeting 12"},
             {"...", "Meeting 12"},
             {" .notes. ", "notes"},
             {". notes", " notes"},
             {"Café 会議", "Café 会議"},
             {"a\tb\nc", "a-b-c"},
             {"dash-under_score.v2", "dash-under_score.v2"},
             {"\"quoted\" \\ *star*", "-quoted- - -star-"},
             {hundred, std::string(80, 'a')},
             // Characters, not bytes; a space that the cut leaves last stays.
             {repeat("é", 90), repeat("é", 80)},
             {std::string(79, 'b') + " tail", std::string(79, 'b') + " "},
         }) {
        EXPECT_EQ(meetings::export_base_name(c.title, 12), c.base) << c.title;
    }
}

// 80 characters of four bytes each are more than a file name may hold: the name is cut between
// characters so that even the last numbered name of a title fits.
TEST(MeetingExport, EvenTheLastNumberedNameFitsTheFileSystem) {
    nv::testing::TempDir folder;
    struct Case {
        std::string title, base;
    };
    // A name may take 255 bytes and " (999).md" needs 9, which leaves 246 for the base. 61
    // characters of four bytes are 244, so up to two more letters fit. With "abc" they would make
    // 247, so one character goes and 243 bytes remain. The last row has three bytes a character:
    // 80 of them are 240 and need no cut.
    for (const auto& c : std::vector<Case>{
             {repeat("\U0001D49C", 80), repeat("\U0001D49C", 61)},
             {"a" + repeat("\U0001D49C", 80), "a" + repeat("\U0001D49C", 61)},
             {"ab" + repeat("\U0001D49C", 80), "ab" + repeat("\U0001D49C", 61)},
             {"abc" + repeat("\U0001D49C", 80), "abc" + repeat("\U0001D49C", 60)},
             {repeat("\u4F1A", 80), repeat("\u4F1A", 80)},
         }) {
        const std::string base = meetings::export_base_name(c.title, 12);
        EXPECT_EQ(base, c.base);
        const fs::path last = folder / (base + " (999).md");
        // Really creates the file, so that the file system itself judges the length and not only
        // the sum in the table.
        const int fd = ::open(last.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0) << std::strerror(errno) << ": " << base.size() << " bytes";
        if (fd >= 0) ::close(fd);
    }
}

// A home folder and a folder of desktop settings of its own, while it lives.
class TemporaryHome {
public:
    // The old values are saved in the initialisers, before the body overwrites the variables.
    TemporaryHome() : home_(read(std::getenv("HOME"))), config_(read(std::getenv("XDG_CONFIG_HOME"))) {
        fs::create_directories(home());
        fs::create_directories(folder / "config");
        setenv("HOME", home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    }
    // Runs before the member folder is destroyed, so the variables stop pointing into it while it
    // still exists.
    ~TemporaryHome() {
        restore("HOME", home_);
        restore("XDG_CONFIG_HOME", config_);
    }

    fs::path home() const { return folder / "home"; }
    // Names the documents folder in the desktop's folder settings.
    void set_documents(const fs::path& path) {
        nv::testing::write_file(folder / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + path.string() + "\"\n");
    }

    // Public, so that a test can name places beside the home folder, such as "Papers".
    nv::testing::TempDir folder;

private:
    // Copies the text, because the pointer from getenv may no longer hold after a setenv. No value
    // stands for a variable that was not set.
    static std::optional<std::string> read(const char* value) {
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            // A variable that was unset must be unset again; an empty one would be a different
            // state for whoever reads it.
            unsetenv(name);
        }
    }

    std::optional<std::string> home_;
    std::optional<std::string> config_;
};

TEST(MeetingExport, TheDocumentsFolderIsTheDesktopsOwnElseTheOneInTheHomeFolder) {
    // The desktop's folder settings are read once per process: each look runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryHome home;
    // Runs in the child, whose expectations would not reach the parent, so the exit code carries
    // the verdict: 0 for the expected folder, 1 for another one or none.
    const auto found_at = [](const fs::path& expected) {
        const auto found = meetings::documents_folder();
        std::exit(found && *found == expected ? 0 : 1);
    };
    // No settings file exists yet, so the answer must come from the home folder. The test creates
    // neither "Documents" nor "Papers": the path is found without the folder being there.
    EXPECT_EXIT(found_at(home.home() / "Documents"), ::testing::ExitedWithCode(0), "");
    home.set_documents(home.folder / "Papers");
    EXPECT_EXIT(found_at(home.folder / "Papers"), ::testing::ExitedWithCode(0), "");
}

TEST(MeetingExport, GoesIntoTheDocumentsFolderAndNeverReplacesAFile) {
    TemporaryHome home;
    // GLib keeps its first answer for the whole process. If the folder settings were read before
    // this test set its own variables, they still count.
    if (g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
        GTEST_SKIP() << "the desktop of this run names a documents folder of its own (user-dirs.dirs), which a test "
                        "cannot move; scripts/with-services gives the tests a home without one";
    }
    StateFixture fixture;
    const std::int64_t id = finished_meeting(*fixture.state->store, "Team sync: Q3/Q4 plan?");
    const fs::path folder = home.home() / "Documents" / "Nolvane";
    // Made from the same meeting and the same "when" as the export, so file and Markdown have to
    // agree to the byte.
    const auto expected = brief::markdown::meeting_markdown(fixture.state->store->meeting(id).value(),
                                                            fixture.state->store->meeting_segments(id).value(), "Monday");
    const auto export_meeting = [&] { return fixture.call("export_meeting", json{{"id", id}, {"when", "Monday"}}.dump()); };

    // A file where the folder belongs.
    fs::create_directories(folder.parent_path());
    nv::testing::write_file(folder, "a file");
    const std::string refused = reply_text(export_meeting());
    EXPECT_TRUE(refused.starts_with("cannot create " + folder.string() + ": ")) << refused;
    // The inner path goes first, because fs::remove refuses a folder that still holds something.
    fs::remove(folder);
    fs::remove(folder.parent_path());

    // Neither "Documents" nor "Nolvane" exists now.
    for (const std::string name : {"Team sync- Q3-Q4 plan-.md", "Team sync- Q3-Q4 plan- (2).md",
                                   "Team sync- Q3-Q4 plan- (3).md"}) {
        // The same meeting is exported three times: the plain name goes first, and the numbers
        // start at 2.
        const auto written = export_meeting();
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(json::parse(*written), (folder / name).string());
        EXPECT_EQ(nv::testing::read_file(folder / name), expected);
    }
}

TEST(MeetingExport, AFileThatAppearedMeanwhileOrALinkIsNeverWrittenThrough) {
    nv::testing::TempDir folder;
    nv::testing::write_file(folder / "Team.md", "the user's own notes");
    // A link planted where the next name would go, pointing at a file that does not exist yet.
    fs::create_symlink(folder / "elsewhere.txt", folder / "Team (2).md");

    // A check that follows links would find "Team (2).md" free, since its target is missing, and a
    // plain open for writing would then create that target. The link has to count as a taken name,
    // which leaves number 3.
    const auto written = new_file::write(folder.path(), "Team", "md", "# Team\n");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, folder / "Team (3).md");
    EXPECT_EQ(nv::testing::read_file(folder / "Team (3).md"), "# Team\n");
    EXPECT_EQ(nv::testing::read_file(folder / "Team.md"), "the user's own notes");
    // Had the text gone through the link, this file would exist now.
    EXPECT_FALSE(fs::exists(folder / "elsewhere.txt"));
}

TEST(MeetingExport, StopsAfterTheNineHundredAndNinetyNinthName) {
    nv::testing::TempDir folder;
    nv::testing::write_file(folder / "Full.md", "");
    // Starts at 2 because the plain name counts as the first: with these 998 files, all 999 names
    // are taken.
    for (int n = 2; n <= 999; ++n) nv::testing::write_file(folder / fmt::format("Full ({}).md", n), "");

    const auto written = new_file::write(folder.path(), "Full", "md", "text");
    ASSERT_FALSE(written);
    // The message gives the path of the plain name, the one first wanted, and then the last name
    // tried.
    EXPECT_EQ(written.error(), "cannot write " + (folder / "Full.md").string() + ": every name up to \"Full (999).md\" is taken");
    EXPECT_FALSE(fs::exists(folder / "Full (1000).md"));
    // The last file was empty and still is: when the names run out, none of them is reused.
    EXPECT_EQ(nv::testing::read_file(folder / "Full (999).md"), "");
}

// ---- a meeting recorded by the real worker from the simulated microphone ----

class RecordedMeeting : public ::testing::Test {
protected:
    // The order matters: the model's files come first, then the catalog entry that lists them. The
    // settings are saved before the application is set up, so that it starts with this model
    // chosen.
    void SetUp() override {
        const fs::path models = sim.paths.models_dir;
        // The model is generated around this one sentence, which is why the tests below look for
        // "meet" in what was heard.
        ASSERT_TRUE(asr::testing::generate_model(models / "tiny", "moonshine", "we meet today"))
            << "the model generator failed (python3-onnx and python3-numpy come with scripts/setup)";
        const auto entry = asr::testing::installed_entry(
            models, "tiny", "Tiny", asr::ModelKind::Moonshine, false,
            {"cached_decode.int8.onnx", "encode.int8.onnx", "preprocess.onnx", "tokens.txt", "uncached_decode.int8.onnx"});
        core::Settings settings;
        settings.model_id = "tiny";
        ASSERT_TRUE(sim.open_store()->save_settings(settings));
        ASSERT_TRUE(sim.setup({"nolvane"}, asr::Catalog({entry})));
        // The cast gives null for a device that is not simulated, and the tests need the simulated
        // one to feed sound into it.
        microphone = std::dynamic_pointer_cast<os::SimDevice>(sim.audio->default_input_device().value());
        ASSERT_TRUE(microphone);
    }

    os::CommandReply call(const std::string& name, const json& args = json::object()) {
        return dispatch(sim.app, os::CommandCall{"main", name, args.dump()});
    }

    // Reads all events so far at each call, in the order they came. A waiting test can therefore
    // call it again and again, and back() is the newest.
    std::vector<json> events_of(std::string_view type) const {
        std::vector<json> found;
        for (const auto& payload : sim.core_events()) {
            auto event = json::parse(payload);
            if (event["type"] == type) found.push_back(std::move(event));
        }
        return found;
    }

    // Something a speech detector takes for a voice: half a second of a loud tone, then a
    // second of silence that ends it; a second and a half, within what the capture buffers.
    static void speak(os::SimDevice& device) {
        // At 16000 samples a second, 24000 samples are the second and a half; those after the
        // first 8000 stay zero as the silence.
        std::vector<float> audio(16000 + 8000, 0.0f);
        for (std::size_t i = 0; i < 8000; ++i) {
            // A tone of 220 Hz at 0.3 of full scale; the 8000 samples hold 110 whole waves.
            audio[i] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 16000.0f);
        }
        device.push(audio);
        // A failed ASSERT only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        ASSERT_TRUE(device.wait_delivered());
    }
    void speak() { speak(*microphone); }

    // The computer's default output, as the sound system lists it.
    std::shared_ptr<os::SimDevice> add_speakers(std::optional<std::string> build_error = std::nullopt) {
        os::SimDeviceConfig config;
        config.uid = "speakers";
        config.name = "Speakers";
        // Without an input, the device can only serve as the source of the computer's audio, not
        // as a second microphone.
        config.has_input = false;
        config.output_config = os::StreamConfig{1, 16000, os::SampleFormat::F32};
        // With a text here, opening a stream on the device fails with it; without one, the device
        // works.
        config.build_error = std::move(build_error);
        auto speakers = sim.audio->add_device(config);
        sim.audio->set_default_output("speakers");
        return speakers;
    }

    // Waits for a progress report of the meeting with at least one stored phrase.
    bool stored_a_phrase(std::int64_t id) {
        return eventually([&] {
            for (const auto& progress : events_of("meeting_progress")) {
                // The id matters where one test records several meetings: the reports of an
                // earlier one must not satisfy the wait.
                if (progress["meeting_id"] == id && progress["segments"] >= 1) return true;
            }
            return false;
        });
    }

    // Stops the running meeting and returns its transcript.
    json stop_and_read(std::int64_t id) {
        // Counted before the stop, because an earlier meeting may have left such an event. Waiting
        // for one more, and not just for any, ties the wait to this stop.
        const std::size_t ended = events_of("meeting_ended").size();
        EXPECT_EQ(reply_text(call("meeting_stop")), "ok null");
        EXPECT_TRUE(eventually([&] { return events_of("meeting_ended").size() > ended; }));
        // Read only after the end was reported, so that phrases still being worked on at the stop
        // are included.
        return json::parse(call("get_meeting", {{"id", id}}).value())["segments"];
    }

    // Declared before the application, so it catches messages from the very start and is destroyed
    // after it.
    core::LogCapture logs;
    testing::SimApp sim;
    std::shared_ptr<os::SimDevice> microphone;
};

TEST_F(RecordedMeeting, IsRecordedListedRenamedAndDeletedOnceItEnded) {
    const auto started = call("meeting_start", {{"title", "Weekly"}});
    ASSERT_TRUE(started) << started.error();
    const std::int64_t id = std::stoll(*started);
    ASSERT_TRUE(eventually([&] { return sim.shell.window("recorder").has_value(); })) << "no recorder badge";
    // Sound is pushed only once a stream is running to take it.
    ASSERT_TRUE(microphone->wait_playing(1));

    ASSERT_NO_FATAL_FAILURE(speak());
    ASSERT_TRUE(stored_a_phrase(id)) << "no progress with a stored phrase";
    EXPECT_EQ(reply_text(call("delete_meeting", {{"id", id}})), "stop the meeting before deleting it");

    EXPECT_EQ(reply_text(call("meeting_stop")), "ok null");
    // The end of the meeting and the closing of the badge may come in either order, so both are
    // waited for.
    ASSERT_TRUE(eventually([&] { return !events_of("meeting_ended").empty() && !sim.shell.window("recorder"); }));
    EXPECT_EQ(events_of("meeting_ended").front()["meeting_id"], id);

    auto detail = json::parse(call("get_meeting", {{"id", id}}).value());
    EXPECT_EQ(detail["meeting"]["title"], "Weekly");
    EXPECT_EQ(detail["meeting"]["status"], "done");
    ASSERT_FALSE(detail["segments"].empty());
    EXPECT_EQ(detail["segments"][0]["speaker"], "You");
    // Looks for one word and not the whole sentence, so the test does not hang on how the speech
    // was divided into phrases.
    EXPECT_NE(detail["segments"][0]["text"].get<std::string>().find("meet"), std::string::npos) << detail.dump();
    EXPECT_EQ(json::parse(call("list_meetings").value())[0]["id"], id);

    EXPECT_EQ(reply_text(call("rename_speaker", {{"id", id}, {"from", "You"}, {"to", " Ana "}})), "ok null");
    detail = json::parse(call("get_meeting", {{"id", id}}).value());
    // Every phrase came from the microphone, so the rename has to reach all of them.
    for (const auto& segment : detail["segments"]) EXPECT_EQ(segment["speaker"], "Ana");

    EXPECT_EQ(reply_text(call("delete_meeting", {{"id", id}})), "ok null");
    EXPECT_EQ(call("list_meetings").value(), "[]");
}

TEST_F(RecordedMeeting, TheComputersAudioIsRecordedAsTheOtherPeople) {
    // Added before the start, because the meeting settles then whether there is computer audio to
    // record, as the log line below shows.
    auto speakers = add_speakers();
    const auto started = call("meeting_start", {{"title", "Call"}});
    ASSERT_TRUE(started) << started.error();
    const std::int64_t id = std::stoll(*started);
    EXPECT_EQ(*logs.find("meeting recording started").at(0).field("computer_audio"), "true");
    ASSERT_TRUE(microphone->wait_playing(1));
    ASSERT_TRUE(speakers->wait_playing(1));

    // Only the speakers get sound while the microphone stays silent, so a phrase marked "You"
    // would mean that the two sources were mixed up.
    ASSERT_NO_FATAL_FAILURE(speak(*speakers));
    ASSERT_TRUE(stored_a_phrase(id)) << "no phrase from the computer's audio";
    // With the audio being recorded, the field is absent altogether and not null or empty.
    EXPECT_FALSE(events_of("meeting_progress").back().contains("computer_audio_missing"));
    const json segments = stop_and_read(id);
    ASSERT_FALSE(segments.empty());
    for (const auto& segment : segments) {
        EXPECT_EQ(segment["speaker"], "Others") << segments.dump();
        EXPECT_NE(segment["text"].get<std::string>().find("meet"), std::string::npos) << segments.dump();
    }
    // The end of the meeting must let go of the output device.
    EXPECT_EQ(speakers->streams_playing(), 0u);
}

TEST_F(RecordedMeeting, ComputerAudioThatCannotBeRecordedLeavesTheMicrophoneAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> speakers_error;  // absent: no output device at all
        const char* error;
    };
    // The order matters: the first round needs a system without an output, and the second adds one
    // that stays. The failure to open it is worded as for a microphone, although the device is the
    // output.
    const Case cases[] = {
        {"no output device", std::nullopt, "computer audio not found: no default output device"},
        {"output that cannot be opened", "device is busy", "cannot open microphone: device is busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.speakers_error) add_speakers(c.speakers_error);
        // Drops the lines of the round before, so that the counts and the first match below belong
        // to this meeting.
        logs.clear();
        const auto started = call("meeting_start", {{"title", c.name}});
        ASSERT_TRUE(started) << started.error();
        const std::int64_t id = std::stoll(*started);
        // The start itself succeeds: a missing output costs only the other people's side and is
        // reported as one warning.
        const auto warnings = logs.find("computer audio is not available; recording the microphone only");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].level, core::Level::Warn);
        EXPECT_EQ(*warnings[0].field("error"), c.error);
        EXPECT_EQ(*logs.find("meeting recording started").at(0).field("computer_audio"), "false");
        // The microphone is recorded once, as the user's side.
        ASSERT_TRUE(microphone->wait_playing(1));

        ASSERT_NO_FATAL_FAILURE(speak());
        ASSERT_TRUE(stored_a_phrase(id)) << "no phrase from the microphone";
        // The pages are told, with each progress, that the other people are not recorded.
        for (const auto& progress : events_of("meeting_progress")) {
            // Events of the first round are still in the list and carry its own error text, so
            // they would fail the comparison in the second.
            if (progress["meeting_id"] == id) {
                EXPECT_EQ(progress["computer_audio_missing"], c.error);
            }
        }
        const json segments = stop_and_read(id);
        ASSERT_FALSE(segments.empty());
        // The microphone is the only source left, so every phrase has to be the user's.
        for (const auto& segment : segments) EXPECT_EQ(segment["speaker"], "You") << segments.dump();
    }
}

// The sound server dies (or the desktop restarts it) while the meeting records: the meeting ends
// by itself, says why, and keeps what was said before.
TEST_F(RecordedMeeting, AMicrophoneThatStopsEndsTheMeetingSayingWhyAndKeepsWhatItHeard) {
    const auto started = call("meeting_start", {{"title", "Weekly"}});
    ASSERT_TRUE(started) << started.error();
    const std::int64_t id = std::stoll(*started);
    ASSERT_TRUE(microphone->wait_playing(1));
    ASSERT_NO_FATAL_FAILURE(speak());
    // The sound was delivered but need not have been turned into text yet, so the meeting must
    // still finish that phrase before it ends.
    microphone->raise_error("Connection terminated");

    // No stop is sent here; the error alone has to bring the meeting to its end.
    ASSERT_TRUE(eventually([&] { return !events_of("meeting_ended").empty(); })) << "the meeting went on";
    const auto errors = events_of("error");
    // Exactly one message, so that the user is not told twice about the same failure.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["message"], "microphone problem: the microphone stopped: Connection terminated");
    auto detail = json::parse(call("get_meeting", {{"id", id}}).value());
    // The meeting ends as "done", like one stopped by hand, so it does not look as if it were
    // still recording.
    EXPECT_EQ(detail["meeting"]["status"], "done");
    ASSERT_FALSE(detail["segments"].empty());
    EXPECT_NE(detail["segments"][0]["text"].get<std::string>().find("meet"), std::string::npos) << detail.dump();
    EXPECT_EQ(microphone->streams_playing(), 0u);
}

}  // namespace
}  // namespace nv::app::commands
