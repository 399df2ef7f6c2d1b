// The model, list, note and online commands as a page meets them: the real webview shell on a
// (virtual) display, a page that downloads a model from a loopback server while it listens to
// the download's events, edits its lists and notes and tests the online key against a loopback
// stand-in of the service.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "desktop_testing.hpp"
#include "fake_service.hpp"
#include "file_server.hpp"
#include "nv/app/app_context.hpp"
#include "nv/app/commands/dispatch.hpp"
#include "nv/os/shell_gtk.hpp"
#include "probe_page.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using testing::CallResults;
using testing::probe_shell;
using testing::run_until_done;
using testing::StateFixture;

// Both listeners are in place before the download is asked for, so no event of it can be missed,
// and the list of models is read only once the finished event has come. Each step depends on those
// before it: the removal needs the downloaded model, and the note's id comes out of the "ok"
// member of its reply. Refusals are kept as results as well, and the closing "done" hands
// everything to the test at once.
constexpr std::string_view kProbe = R"js(
const shell = window.__nolvane;
const progress = [];
let announce;
const finished = new Promise((resolve) => { announce = resolve; });
await shell.listen("model-progress", (payload) => progress.push(payload));
await shell.listen("model-finished", (payload) => announce(payload));
const results = {};
results.languages = await call("list_languages");
results.download = await call("download_model_cmd", { modelId: "tiny-en" });
results.finished = await finished;
results.progress = progress;
results.models = await call("list_models");
results.remove = await call("remove_model", { modelId: "tiny-en" });
results.unknown_model = await call("remove_model", { modelId: "../tiny-en" });
results.dictionary = await call("upsert_dictionary", { entry: { heard: "kube", written: "Kubernetes" } });
results.blank_snippet = await call("upsert_snippet", { snippet: { trigger: " ", body: "x" } });
results.history = await call("get_history", { query: null, limit: 200 });
const note = await call("create_note", { title: " Plan " });
results.note = note;
results.saved = await call("update_note", { id: note.ok.id, title: "Plan", body: "second" });
await call("update_note", { id: note.ok.id, title: "Plan", body: "third" });
results.versions = await call("note_versions", { id: note.ok.id });
results.set_key = await call("set_cloud_key", { key: " sk-page " });
results.test = await call("test_cloud_connection");
results.receipts = await call("list_receipts", { limit: 200 });
results.clear_key = await call("clear_cloud_key");
await shell.invoke("done", results);
)js";

TEST(DataCommandsThroughThePageBridge, APageDownloadsEditsAndTestsTheKey) {
    NV_REQUIRE_SERVICE("x11");
    NV_REQUIRE_SERVICE("dbus");
    asr::testing::FileServer files;
    // The bodies are 1000 and 614400 bytes long, the sizes the catalog entry below declares for
    // them, so the whole download is 615400 bytes.
    files.put("/tiny-en/tokens.txt", std::string(1000, 't'));
    files.put("/tiny-en/model.onnx", std::string(600 << 10, 'm'));
    asr::ModelEntry model;
    model.id = "tiny-en";
    model.name = "Tiny English";
    model.languages = {"en"};
    model.files = {{"tokens.txt", files.url("/tiny-en/tokens.txt"), "", 1000},
                   {"model.onnx", files.url("/tiny-en/model.onnx"), "", 600 << 10}};
    cloud::testing::FakeService service;
    service.answer(cloud::testing::Route::Models, {200, R"({"data":[]})"});

    nv::testing::TempDir data;
    // The fixture below keeps a pointer to this shell. Being declared first, the shell is
    // destroyed after the fixture.
    auto created = probe_shell(data.path(), kProbe);
    ASSERT_TRUE(created) << created.error();
    os::GtkShell& shell = **created;

    core::Settings settings;
    settings.model_id = "tiny-en";
    settings.cloud.base_url = service.url();
    StateFixture fixture({.settings = settings, .shell = &shell, .catalog = asr::Catalog({model})});
    CallResults results;
    // Every call the page makes is dispatched on the fixture's application while this runs, and
    // the checks further down read only what the page has collected by then.
    const auto ran = run_until_done(
        shell, [&](const os::CommandCall& call) { return dispatch(fixture.app, call); }, results.all);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(*ran, 0) << "the page did not finish";

    using nlohmann::json;

    EXPECT_EQ(results.ok("languages").size(), 43u);
    EXPECT_TRUE(results["download"].contains("ok"));
    // The finished event comes for failures too; a null error is what marks success.
    EXPECT_EQ(results["finished"], json({{"model_id", "tiny-en"}, {"error", nullptr}}));
    const json& progress = results["progress"];
    ASSERT_GE(progress.size(), 3u);
    // The first report covers the small file alone, 1000 of 615400 bytes. The total spans both
    // files from the start, so a progress bar does not begin again at the second file.
    EXPECT_EQ(progress.front(),
              json({{"model_id", "tiny-en"}, {"bytes_done", 1000}, {"bytes_total", 1000 + (600 << 10)}}));
    EXPECT_EQ(progress.back()["bytes_done"], 1000 + (600 << 10));
    EXPECT_EQ(results.ok("models")[0]["status"], "ready");
    EXPECT_EQ(results.ok("models")[0]["downloading"], false);
    EXPECT_TRUE(results["remove"].contains("ok"));
    // An id is matched against the catalog and not used as a path, so "../tiny-en" is simply
    // unknown.
    EXPECT_EQ(results.err("unknown_model"), "unknown model");
    EXPECT_EQ(results.ok("dictionary"), json::parse(R"([{"heard":"kube","written":"Kubernetes"}])"));
    EXPECT_EQ(results.err("blank_snippet"), "the trigger phrase cannot be empty");
    EXPECT_EQ(results.ok("history"), json::array());
    EXPECT_EQ(results.ok("note")["title"], "Plan");
    EXPECT_EQ(results.ok("saved")["body"], "second");
    // Two saves leave one version. The empty body of the new note is not kept when "second"
    // replaces it, "second" is kept when "third" replaces it, and "third" is the note itself.
    EXPECT_EQ(results.ok("versions").size(), 1u);
    EXPECT_EQ(results.ok("versions")[0]["body"], "second");
    EXPECT_EQ(results.ok("set_key")["has_key"], true);
    EXPECT_EQ(results.ok("set_key")["destination"], "127.0.0.1:" + std::to_string(service.port()));
    EXPECT_TRUE(results["test"].contains("ok")) << results["test"];
    // The key was entered as " sk-page " and goes out without the blanks.
    EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer sk-page");
    // The connection test is the one request the page caused, and it left one receipt.
    EXPECT_EQ(results.ok("receipts").size(), 1u);
    EXPECT_EQ(results.ok("receipts")[0]["ok"], true);
    EXPECT_EQ(results.ok("clear_key")["has_key"], false);
    EXPECT_FALSE(fixture.keychain->entry(kIdentifier, "online-api-key"));
}

}  // namespace
}  // namespace nv::app::commands
