/*
 * Drives the model, language and device commands through a fixture and compares their textual
 * replies, the events they emit and what is left on disk. The download tests fetch small generated
 * files from a loopback server; each progress event runs a hook on the download thread, which
 * records the download's cancel flag and then lets the test act in mid-transfer. A test starts a
 * download, waits for its finish event and for the recorded flags to expire, and only then checks
 * the outcome. The remaining tests need no server: they lay files out by hand or call the payload
 * builder directly.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file_server.hpp"
#include "nv/asr/download.hpp"
#include "nv/app/commands/models.hpp"
#include "nv/core/log.hpp"
#include "sim_app.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

namespace fs = std::filesystem;
using asr::testing::FileServer;
using asr::testing::Reply;
using testing::StateFixture;

// Folds success and failure into one string, so a single comparison covers both which way a
// command went and what it said. A command that succeeds with nothing to return reads "ok null",
// while an error stands without the "ok " in front.
std::string reply_text(const os::CommandReply& reply) { return reply ? "ok " + reply.value() : reply.error(); }

// Builds the arguments through the JSON library, so ids such as "" or "../Nolvane" arrive
// correctly quoted. "tiny-en" becomes {"modelId":"tiny-en"}.
std::string model_arg(std::string_view id) { return nlohmann::json{{"modelId", id}}.dump(); }

// The catalogue entries made here carry this digest, and a download is checked against it. SHA-256
// gives 32 bytes, hence 64 lower-case digits.
std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // The width of two keeps leading zeros: byte 0x0a must give "0a", or the text would be too
    // short to match.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Bytes that differ from offset to offset, so a resumed file that joined the wrong parts fails
// its digest.
std::string patterned(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    // 131 is odd, so 256 neighbouring bytes are all different, but that run alone would repeat
    // every 256 bytes. Adding i / 4096 shifts each 4 KiB block by one: offset 0 holds the seed,
    // offset 4096 the seed plus 1. Two seeds differ at every offset, as 2 and 9 do by 7.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed + i / 4096) & 0xFF);
    return data;
}

// The rows of list_models by id.
std::map<std::string, nlohmann::json> rows_by_id(const os::CommandReply& reply) {
    std::map<std::string, nlohmann::json> rows;
    // Needs a successful reply that holds an array. The map loses the order of the rows, so a test
    // of the order has to parse the reply itself.
    for (auto& row : nlohmann::json::parse(reply.value())) rows[row["id"]] = row;
    return rows;
}

// Writes a file of the entry's size (sparse: nothing is read from it).
void place(const fs::path& folder, const asr::ModelFile& file, std::uint64_t size) {
    // The parent of the whole path is created, not just the folder, so a file name with a
    // subfolder in it works too.
    fs::create_directories((folder / file.name).parent_path());
    nv::testing::write_file(folder / file.name, "");
    // resize_file only changes a file that exists, which is why an empty one is written first.
    fs::resize_file(folder / file.name, size);
}

// Makes a simulated device for the device list. With input set to false it stands for something
// that only plays sound, which the list must leave out.
os::SimDeviceConfig device(std::string uid, std::string name, bool input = true) {
    os::SimDeviceConfig config;
    config.uid = std::move(uid);
    config.name = std::move(name);
    config.has_input = input;
    return config;
}

// A catalogue of small models served from a loopback file server: the chosen speech model with
// a small file and a large one, a second speech model and a writing model.
class ModelDownloads : public ::testing::Test {
protected:
    ModelDownloads() {
        core::Settings settings;
        settings.model_id = "tiny-en";
        // Built in the constructor's body because the options need the settings and the served
        // catalogue first. The order of the files in an entry matters to the tests: tokens.txt
        // comes before encoder.onnx, so the first 1000 bytes reported belong to the small file.
        fixture = std::make_unique<StateFixture>(testing::Options{
            .settings = settings,
            .catalog = asr::Catalog({
                serve("tiny-en", asr::ModelKind::Whisper, {{"tokens.txt", patterned(1000, 1)},
                                                           {"encoder.onnx", patterned(3 << 20, 2)}}),
                serve("tiny-other", asr::ModelKind::Moonshine, {{"model.onnx", patterned(300 << 10, 3)}}),
                serve("tiny-writer", asr::ModelKind::Llm, {{"model.gguf", patterned(200 << 10, 4)}}),
            })});
        // The download threads tell the test they ended by letting go of their cancel flags.
        fixture->shell.on_emit([this](const os::sim::SimShell::Emitted& e) {
            // Finish events are skipped, since the flags are gathered while a download is under
            // way and the payload of a finish has no byte counts for the tests to act on.
            if (e.event != "model-progress") return;
            const std::string id = nlohmann::json::parse(e.payload)["model_id"];
            // The flag is taken from the shared table of running downloads, inside its own guarded
            // access. The lock on flags_ is taken within it; code that needs both has to keep that
            // order, or two threads could wait for each other.
            fixture->state->downloads.with([&](std::map<std::string, CancelFlag>& running) {
                std::lock_guard guard(flags_mutex_);
                // The contains check keeps operator[] from adding an empty entry for a model that
                // is not running. The same flag is stored again at each report, which does no harm
                // because the copies expire together.
                if (running.contains(id)) flags_.emplace_back(running[id]);
            });
            // Called after the table has been let go, because the tests use this hook to call
            // commands that look at the running downloads themselves.
            if (during) during(nlohmann::json::parse(e.payload));
        });
    }

    // The hook uses during and flags_, which are destroyed before the fixture because they are
    // declared after it. Removing it first keeps a late event from reaching members that are gone.
    ~ModelDownloads() override { fixture->shell.on_emit(nullptr); }

    // Publishes the files on the loopback server and returns the catalogue entry that describes
    // them, so address, digest and size agree with what is served. A file "model.onnx" of
    // "tiny-other" is found under "/tiny-other/model.onnx".
    asr::ModelEntry serve(std::string id, asr::ModelKind kind,
                          std::vector<std::pair<std::string, std::string>> files) {
        asr::ModelEntry entry;
        entry.id = std::move(id);
        entry.name = entry.id;
        entry.kind = kind;
        entry.languages = {"en"};
        for (auto& [name, content] : files) {
            const std::string path = "/" + entry.id + "/" + name;
            entry.files.push_back({name, server.url(path), sha256_hex(content), content.size()});
            // Comes after the digest and the size have been taken, since the move leaves content
            // without its bytes.
            server.put(path, std::move(content));
        }
        return entry;
    }

    // The events of that model's downloads, "progress done/total" and "finished error".
    std::vector<std::string> events(const std::string& id) const {
        // The list covers the whole life of the fixture, so after a second download it holds the
        // events of both, in the order they were emitted.
        std::vector<std::string> seen;
        for (const auto& e : fixture->shell.emitted()) {
            const auto payload = nlohmann::json::parse(e.payload);
            if (payload["model_id"] != id) continue;
            if (e.event == "model-progress") {
                seen.push_back(fmt::format("progress {}/{}", payload["bytes_done"].get<std::uint64_t>(),
                                           payload["bytes_total"].get<std::uint64_t>()));
            } else {
                EXPECT_EQ(e.event, "model-finished");
                // A null error becomes "-", which keeps a successful end apart from an error with
                // an empty text.
                seen.push_back("finished " + (payload["error"].is_null() ? std::string("-")
                                                                          : payload["error"].get<std::string>()));
            }
        }
        return seen;
    }

    // Waits until `count` downloads of the model have finished and their threads have ended.
    void finished(const std::string& id, std::size_t count = 1) {
        const bool ended = fixture->shell.wait_emitted([&](const std::vector<os::sim::SimShell::Emitted>& all) {
            std::size_t seen = 0;
            for (const auto& e : all) {
                seen += e.event == "model-finished" && nlohmann::json::parse(e.payload)["model_id"] == id;
            }
            return seen >= count;
        });
        ASSERT_TRUE(ended) << "no model-finished for " << id;
        // The finish event may be seen while its thread is still winding down. Waiting until no
        // one holds a recorded flag lets the test read variables written by the hook, replace the
        // hook, or start the same model again without racing that thread.
        ASSERT_TRUE(testing::eventually([&] {
            std::lock_guard guard(flags_mutex_);
            return std::all_of(flags_.begin(), flags_.end(), [](const auto& flag) { return flag.expired(); });
        })) << "a download thread did not end";
    }

    // Joins the state on disk and the running state, as in "incomplete downloading". It makes a
    // fresh list_models call each time, and an id without a row throws.
    std::string status(const std::string& id) {
        const auto row = rows_by_id(fixture->call("list_models")).at(id);
        return row["status"].get<std::string>() + (row["downloading"].get<bool>() ? " downloading" : "");
    }

    // Declared before the fixture so that it is destroyed after it: the server outlives the state
    // whose downloads use it.
    FileServer server;
    std::unique_ptr<StateFixture> fixture;
    // Runs on the download thread at each progress report, with its payload.
    std::function<void(const nlohmann::json&)> during;

private:
    // Guards flags_, which the download threads append to while the test's thread looks through
    // it.
    std::mutex flags_mutex_;
    // Weak pointers, because a shared one held here would keep each flag alive and the wait for
    // the threads would never end.
    std::vector<std::weak_ptr<std::atomic<bool>>> flags_;
};

TEST_F(ModelDownloads, ReportProgressThenOneFinishAndWarmUpTheChosenModel) {
    // What the commands answer while the download runs.
    std::vector<std::string> answers;
    // Acts once, at the first report between the two ends. The answers vector is written on the
    // download thread and read only after finished() has returned.
    during = [&](const nlohmann::json& progress) {
        // Into the large file, once the small one has its final name.
        if (!answers.empty() || progress["bytes_done"] <= 1000 || progress["bytes_done"] == progress["bytes_total"]) {
            return;
        }
        answers.push_back(reply_text(fixture->call("download_model_cmd", model_arg("tiny-en"))));
        answers.push_back(reply_text(fixture->call("remove_model", model_arg("tiny-en"))));
        answers.push_back(status("tiny-en"));
        answers.push_back(status("tiny-other"));
        answers.push_back(reply_text(fixture->call("cancel_download", model_arg("tiny-other"))));
    };
    // Stands before the start of the download so that it captures the lines logged along the way.
    core::LogCapture logs;
    ASSERT_EQ(reply_text(fixture->call("download_model_cmd", model_arg("tiny-en"))), "ok null");
    finished("tiny-en");

    // While it runs, the same model can be neither started again nor removed. Cancelling a model
    // that is not being downloaded is no error.
    EXPECT_EQ(answers, (std::vector<std::string>{"that model is already downloading", "cancel the download first",
                                                 "incomplete downloading", "missing", "ok null"}));
    const auto seen = events("tiny-en");
    const std::uint64_t total = 1000 + (3 << 20);
    // 3 MiB in steps of 256 KiB makes 12 reports; the small file's report and the finish add 2, so
    // at least 14 events are expected.
    ASSERT_GE(seen.size(), 2u + (3 << 20) / (256 << 10));
    EXPECT_EQ(seen.front(), fmt::format("progress 1000/{}", total));
    EXPECT_EQ(seen[seen.size() - 2], fmt::format("progress {0}/{0}", total));
    EXPECT_EQ(seen.back(), "finished -");
    // Leaves out the last event, which is the finish. substr(9) drops "progress " and stoull stops
    // at the slash, so "progress 1000/3146728" is compared as 1000. The comparison is strict: a
    // count reported twice fails.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_LT(std::stoull(seen[i - 1].substr(9)), std::stoull(seen[i].substr(9))) << seen[i];
    }
    EXPECT_EQ(fixture->emitted("model-finished").back(), R"({"model_id":"tiny-en","error":null})");
    EXPECT_EQ(*logs.find("model download finished").at(0).field("model"), "tiny-en");

    EXPECT_EQ(status("tiny-en"), "ready");
    // One warm-up, although the model consists of two files: it belongs to the end of the
    // download, not to each file.
    EXPECT_EQ(fixture->warmups(), std::vector<std::string>{"tiny-en/en"});

    // The model may go now, and come again.
    EXPECT_EQ(reply_text(fixture->call("remove_model", model_arg("tiny-en"))), "ok null");
    EXPECT_FALSE(fs::exists(fixture->state->models_dir / "tiny-en"));
    EXPECT_EQ(status("tiny-en"), "missing");
    ASSERT_EQ(reply_text(fixture->call("download_model_cmd", model_arg("tiny-en"))), "ok null");
    // Waits for two finishes, as the event of the first download is still on record.
    finished("tiny-en", 2);
    EXPECT_EQ(status("tiny-en"), "ready");
}

TEST_F(ModelDownloads, OnlyTheChosenSpeechModelIsWarmedUp) {
    // One is a speech model that the settings do not name, the other a writing model. Both become
    // ready, so the missing warm-up is due to the choice and not to a failed download.
    for (const char* id : {"tiny-other", "tiny-writer"}) {
        ASSERT_EQ(reply_text(fixture->call("download_model_cmd", model_arg(id))), "ok null");
        finished(id);
        EXPECT_EQ(events(id).back(), "finished -");
        EXPECT_EQ(status(id), "ready");
    }
    EXPECT_TRUE(fixture->warmups().empty());
}

TEST_F(ModelDownloads, ACancelledDownloadEndsWithItsErrorAndTheNextOneResumes) {
    std::uint64_t cancelled_at = 0;
    during = [&](const nlohmann::json& progress) {
        // Half-way through the large file.
        if (cancelled_at != 0 || progress["bytes_done"].get<std::uint64_t>() < (1 << 20)) return;
        // Kept for the range check below, and being non-zero it also stops later reports from
        // cancelling again. It counts the whole model, including the 1000 bytes of tokens.txt.
        cancelled_at = progress["bytes_done"];
        EXPECT_EQ(reply_text(fixture->call("cancel_download", model_arg("tiny-en"))), "ok null");
        // Until the download notices, it still runs.
        EXPECT_EQ(status("tiny-en"), "incomplete downloading");
    };
    core::LogCapture logs;
    ASSERT_EQ(reply_text(fixture->call("download_model_cmd", model_arg("tiny-en"))), "ok null");
    finished("tiny-en");
    EXPECT_EQ(events("tiny-en").back(), "finished speech model unavailable: download cancelled");
    const auto failed = logs.find("model download failed");
    // Asserted before failed[0] is read, and shows that a cancelled download is logged once, as a
    // failure.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(*failed[0].field("error"), "speech model unavailable: download cancelled");
    // The small file is in; the large one waits under its partial name.
    EXPECT_EQ(status("tiny-en"), "incomplete");
    EXPECT_TRUE(fixture->warmups().empty());

    // A new download has a flag of its own and takes up where the last one stopped.
    during = nullptr;
    // The hook could be cleared just before this because finished() had waited for the first
    // thread to end, so nothing was still calling it.
    ASSERT_EQ(reply_text(fixture->call("download_model_cmd", model_arg("tiny-en"))), "ok null");
    finished("tiny-en", 2);
    EXPECT_EQ(events("tiny-en").back(), "finished -");
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().path, "/tiny-en/encoder.onnx");
    // Taking away the small file turns the model's count into an offset in encoder.onnx: cancelled
    // at 1049576, the request has to ask for "bytes=1048576-". A restart from the beginning would
    // fail here.
    EXPECT_EQ(requests.back().range, fmt::format("bytes={}-", cancelled_at - 1000));
    EXPECT_EQ(status("tiny-en"), "ready");
    EXPECT_EQ(fixture->warmups(), std::vector<std::string>{"tiny-en/en"});
}

TEST_F(ModelDownloads, AFileThatFailsItsCheckEndsTheDownloadAndTheModelMayBeFetchedAgain) {
    // The scripted body has the right length, 3 MiB, but seed 9 in place of 2, so the digest alone
    // can tell it from the real file. It is served once; the next request gets the proper content.
    server.script("/tiny-en/encoder.onnx", {Reply::body(patterned(3 << 20, 9))});
    ASSERT_EQ(reply_text(fixture->call("download_model_cmd", model_arg("tiny-en"))), "ok null");
    finished("tiny-en");
    EXPECT_EQ(events("tiny-en").back(), "finished speech model unavailable: encoder.onnx failed its integrity check");
    // Incomplete and not missing, because tokens.txt had already passed and stays in place.
    EXPECT_EQ(status("tiny-en"), "incomplete");
    EXPECT_TRUE(fixture->warmups().empty());

    // Succeeds only if the rejected bytes are not taken up again as the start of the new transfer.
    ASSERT_EQ(reply_text(fixture->call("download_model_cmd", model_arg("tiny-en"))), "ok null");
    finished("tiny-en", 2);
    EXPECT_EQ(events("tiny-en").back(), "finished -");
    EXPECT_EQ(status("tiny-en"), "ready");
}

TEST_F(ModelDownloads, OfManyCallsAtOnceForOneModelOneStartsADownload) {
    // The download holds at its first report until every call has been answered.
    std::atomic<bool> answered{false};
    // Without this hold the 300 KiB file could be finished before the slower callers ask, and one
    // of them would rightly start a second download. wait(false) returns at once if the value is
    // already true, so later reports pass through.
    during = [&](const nlohmann::json&) { answered.wait(false); };
    // Sized in advance: each thread writes to its own element, and the vector must not move them
    // meanwhile.
    std::vector<std::string> answers(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (auto& answer : answers) {
        callers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            answer = reply_text(fixture->call("download_model_cmd", model_arg("tiny-other")));
        });
    }
    // The callers spin until this is set, so that they ask at nearly the same moment instead of
    // one by one as they are created.
    go = true;
    for (auto& caller : callers) caller.join();
    answered = true;
    // Setting the value does not wake a thread blocked in wait; the notification does. The
    // download has to be released before finished() or that wait would run out.
    answered.notify_all();
    finished("tiny-other");
    // Which caller wins is open, so the answers are counted: 1 start and 7 refusals make up the 8.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "ok null"), 1);
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "that model is already downloading"), 7);
    EXPECT_EQ(fixture->emitted("model-finished").size(), 1u);
}

// A failed attempt that is made again is told at once, before its pause, and the download goes on.
TEST_F(ModelDownloads, AnAttemptMadeAgainIsToldBeforeItsPause) {
    // One scripted 503, after which the server returns the file, so the second of the five
    // attempts succeeds.
    server.script("/tiny-other/model.onnx", {Reply::error(503)});
    ASSERT_EQ(reply_text(fixture->call("download_model_cmd", model_arg("tiny-other"))), "ok null");
    finished("tiny-other");
    const auto progress = fixture->emitted("model-progress");
    ASSERT_FALSE(progress.empty());
    // The whole text is compared, which also fixes the order of the keys. The total is 300 * 1024
    // = 307200, and it is known before any byte has arrived.
    EXPECT_EQ(progress.front(),
              R"({"model_id":"tiny-other","bytes_done":0,"bytes_total":307200,)"
              R"("retry":{"attempt":2,"attempts":5,"unreachable":false}})");
    // A plain report carries no retry key, so a notice about the retry does not outlast the pause.
    EXPECT_EQ(progress.back(), R"({"model_id":"tiny-other","bytes_done":307200,"bytes_total":307200})");
    EXPECT_EQ(events("tiny-other").back(), "finished -");
}

// Five failed attempts take half a minute, so the end of a download is shown on its payload.
TEST(ModelCommands, TheEndOfADownloadSaysWhenNoServerWasReached) {
    const struct {
        // The ordered kind keeps keys as they were inserted, so the dump shows the order the
        // payload was built in.
        nlohmann::ordered_json payload;
        const char* json;
    } cases[] = {
        {finished_payload("m", {}), R"({"model_id":"m","error":null})"},
        {finished_payload("m", core::fail(asr::DownloadFailure{core::CoreError::model("download failed: http status: 404")})),
         R"({"model_id":"m","error":"speech model unavailable: download failed: http status: 404"})"},
        {finished_payload("m", core::fail(asr::DownloadFailure{
                                   core::CoreError::model("download failed: Could not resolve host: example.com"), true})),
         R"({"model_id":"m","error":"speech model unavailable: download failed: Could not resolve host: example.com",)"
         R"("unreachable":true})"},
    };
    // The unreachable key appears only when it is true. A 404 is an answer from a server, so that
    // payload goes without it.
    for (const auto& c : cases) EXPECT_EQ(c.payload.dump(), c.json);
}

TEST(ModelCommands, RefuseIdsOutsideTheCatalogueAndTouchNothing) {
    StateFixture fixture;
    const fs::path models = fixture.state->models_dir;
    fs::create_directories(models / "keep");
    nv::testing::write_file(models / "keep" / "file", "x");
    nv::testing::write_file(fixture.state->data_dir / "keep", "x");
    // The ids are chosen to be tempting as paths: "keep" is a real folder under models, ".." is
    // its parent, and a catalogue id with a slash behind it would name the same folder. Ids are
    // matched as exact text, so each one is refused.
    for (const char* id : {"nope", "", "..", ".", "keep", "../Nolvane", "whisper-tiny-en-int8/"}) {
        EXPECT_EQ(reply_text(fixture.call("download_model_cmd", model_arg(id))), "unknown model") << id;
        EXPECT_EQ(reply_text(fixture.call("remove_model", model_arg(id))), "unknown model") << id;
        EXPECT_EQ(reply_text(fixture.call("cancel_download", model_arg(id))), "ok null") << id;
    }
    EXPECT_TRUE(fs::exists(models / "keep" / "file"));
    EXPECT_TRUE(fs::exists(fixture.state->data_dir / "keep"));
    EXPECT_TRUE(fixture.shell.emitted().empty());
    // Even a refused start must leave no entry among the running downloads, or the id would count
    // as busy.
    EXPECT_TRUE(fixture.state->downloads.get().empty());
    // A catalogue model that was never downloaded goes without complaint.
    EXPECT_EQ(reply_text(fixture.call("remove_model", model_arg("whisper-tiny-en-int8"))), "ok null");
}

TEST(ModelCommands, ListEveryCatalogueModelWithItsStateFromTheDisk) {
    StateFixture fixture;
    const auto& catalogue = fixture.state->catalog.models();
    auto rows = nlohmann::json::parse(fixture.call("list_models").value());
    // Asserted because the loop below indexes both lists with one counter; it also shows that the
    // rows keep the catalogue's order.
    ASSERT_EQ(rows.size(), catalogue.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& entry = catalogue[i];
        EXPECT_EQ(rows[i]["id"], entry.id);
        EXPECT_EQ(rows[i]["kind"], entry.kind == asr::ModelKind::Llm       ? "writing"
                                   : entry.kind == asr::ModelKind::Speaker ? "speaker"
                                                                           : "speech")
            << entry.id;
        EXPECT_EQ(rows[i]["note"], entry.note);
        EXPECT_EQ(rows[i]["status"], "missing");
        EXPECT_EQ(rows[i]["downloading"], false);
    }
    // Every key, in order.
    const auto* tiny = fixture.state->catalog.get("whisper-tiny-en-int8");
    ASSERT_NE(tiny, nullptr);
    // Parsed again into the ordered type, since plain JSON objects sort their keys and would hide
    // a changed order.
    const auto ordered = nlohmann::ordered_json::parse(fixture.call("list_models").value());
    const auto at =
        std::find_if(ordered.begin(), ordered.end(), [&](const auto& row) { return row["id"] == tiny->id; });
    ASSERT_NE(at, ordered.end());
    // Doubled braces stand for single ones in a format string. The texts pass through the JSON
    // library to get their quotes and escapes, while size_mb goes in as a bare number.
    EXPECT_EQ(at->dump(),
              fmt::format(R"({{"id":"whisper-tiny-en-int8","name":{},"kind":"speech","multilingual":false,)"
                          R"("languages":["en"],"size_mb":{},"speed":{},"quality":{},"license":{},"note":"",)"
                          R"("status":"missing","downloading":false}})",
                          nlohmann::json(tiny->name).dump(), tiny->size_mb, nlohmann::json(tiny->speed).dump(),
                          nlohmann::json(tiny->quality).dump(), nlohmann::json(tiny->license).dump()));

    // Whole files make a model ready; a file missing or of another size leaves it incomplete; a
    // partly transferred file alone counts for nothing.
    const auto folder = [&](const asr::ModelEntry& e) { return fixture.state->models_dir / e.id; };
    const auto& ready = *fixture.state->catalog.get("whisper-base-en-int8");
    const auto& short_of_one = *fixture.state->catalog.get("moonshine-tiny-en-int8");
    const auto& wrong_size = *fixture.state->catalog.get("parakeet-v2-en-int8");
    const auto& only_partial = *fixture.state->catalog.get("whisper-small-en-int8");
    for (const auto& file : ready.files) place(folder(ready), file, file.size);
    // Starts at 1 so that the first file is the missing one. The model needs two files or more, or
    // nothing at all would be placed.
    for (std::size_t i = 1; i < short_of_one.files.size(); ++i) {
        place(folder(short_of_one), short_of_one.files[i], short_of_one.files[i].size);
    }
    for (const auto& file : wrong_size.files) place(folder(wrong_size), file, file.size);
    // One byte short is enough: the size has to match exactly, and the other files of the model
    // are whole.
    fs::resize_file(folder(wrong_size) / wrong_size.files.back().name, wrong_size.files.back().size - 1);
    fs::create_directories(folder(only_partial));
    nv::testing::write_file(asr::partial_path(folder(only_partial) / only_partial.files[0].name), "part");

    auto states = rows_by_id(fixture.call("list_models"));
    EXPECT_EQ(states.at(ready.id)["status"], "ready");
    EXPECT_EQ(states.at(short_of_one.id)["status"], "incomplete");
    EXPECT_EQ(states.at(wrong_size.id)["status"], "incomplete");
    EXPECT_EQ(states.at(only_partial.id)["status"], "missing");

    // Removal takes the folder itself, not only the files in it, and the next listing reads the
    // disk again.
    EXPECT_EQ(reply_text(fixture.call("remove_model", model_arg(ready.id))), "ok null");
    EXPECT_FALSE(fs::exists(folder(ready)));
    EXPECT_EQ(rows_by_id(fixture.call("list_models")).at(ready.id)["status"], "missing");
}

TEST(LanguageAndDeviceCommands, AnswerBeforeTheStateExists) {
    // With managed set to false the fixture has no application state, so these commands must
    // manage with what is fixed or comes from the audio system.
    StateFixture fixture({.managed = false});
    const auto languages = nlohmann::json::parse(fixture.call("list_languages").value());
    // The order is part of the check: English comes first and Swahili last, and the native names
    // pass through as UTF-8.
    ASSERT_EQ(languages.size(), 43u);
    EXPECT_EQ(languages.front().dump(), R"({"code":"en","name":"English","native":"English"})");
    EXPECT_EQ(languages.back().dump(), R"({"code":"sw","name":"Swahili","native":"Kiswahili"})");
    EXPECT_EQ(languages[11]["native"], "العربية");

    // No devices is an empty list and not an error. The speakers added next never show up, because
    // they have no input.
    EXPECT_EQ(fixture.call("list_input_devices").value(), "[]");
    fixture.audio->add_device(device("usb-mic", "USB Mic"));
    fixture.audio->add_device(device("speakers", "Speakers", false));
    fixture.audio->add_device(device("webcam", "Webcam"));
    fixture.audio->set_default_input("webcam");
    EXPECT_EQ(fixture.call("list_input_devices").value(),
              R"([{"id":"coreaudio:usb-mic","name":"USB Mic","is_default":false},)"
              R"({"id":"coreaudio:webcam","name":"Webcam","is_default":true}])");
    // A failing device list is reported as an error, so it cannot be mistaken for a computer
    // without a microphone.
    fixture.audio->fail_device_list("the sound server went away");
    EXPECT_EQ(reply_text(fixture.call("list_input_devices")), "microphone problem: the sound server went away");
}

}  // namespace
}  // namespace nv::app::commands
