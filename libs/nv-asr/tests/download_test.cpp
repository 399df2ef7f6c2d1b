// Model downloads against a loopback file server: resume, retries with their pauses, digest and
// size checks, progress, cancel, redirects, the time limit and the failure texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file_server.hpp"
#include "nv/asr/download.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/log.hpp"
#include "nv/testing/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nv::asr::DownloadProgress;
using nv::asr::DownloadRetry;
using nv::asr::ModelEntry;
using nv::asr::ModelFile;
using nv::asr::ModelStatus;
using nv::asr::ModelStore;
using nv::asr::partial_path;
using nv::asr::testing::Reply;
using nv::core::ErrorKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs real HTTP downloads from a loopback server into a temporary model folder, then checks the
// files, requests, pauses, log lines and progress reports they leave. In most tests serve stores
// seeded bytes and returns the matching record, entry wraps the records into a model, and run
// downloads it while collecting the reports. Replies scripted for a path are used up first, one
// per request, and after them the stored content is served, so a test can script failures and then
// expect success. Pauses go to a manual clock, so no real time is spent on them.
constexpr std::uint64_t kReportStep = 262144;
constexpr std::uint64_t kChunk = 65536;  // the most a body delivers at once

// Gives two lower-case digits per byte, so a SHA-256 digest becomes 64 characters. The buffer has
// OpenSSL's largest digest size, and only the length that EVP_Digest reports is read from it.
std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        constexpr char kHex[] = "0123456789abcdef";
        // The high half goes first: byte 0x3f gives "3", then "f".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

// Bytes that differ at every position from one seed to another.
std::string bytes(std::size_t size, unsigned seed = 1) {
    // The bytes depend only on the seed and the position, so with one seed a shorter result is the
    // beginning of a longer one, and a failing test sees the same data again.
    std::string data(size, '\0');
    // The state must not be zero: shifting and xoring zero gives zero for ever, and every byte
    // would be the same. From any other start these steps never reach zero.
    std::uint32_t state = 2463534242u + seed;
    for (auto& c : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Only the low eight bits go out, while all 32 carry on into the next round.
        c = static_cast<char>(state);
    }
    return data;
}

// GoogleTest builds a new fixture for each test, so files, requests, log lines and reports start
// empty. Within one test they add up over several calls of run, which is why some tests count from
// an earlier value.
class Download : public ::testing::Test {
protected:
    // Puts the content on the server and returns its catalogue record.
    ModelFile serve(const std::string& name, const std::string& content) {
        // The path is the name with a slash in front, and script needs the same spelling to
        // override this content.
        server.put("/" + name, content);
        // Digest and size are taken from the content given here, so a scripted reply with another
        // body does not match the record.
        return {name, server.url("/" + name), sha256_hex(content), content.size()};
    }

    // The id names the folder under the root, so it must agree with dir(). size_mb is what the
    // start line logs; the total in the reports is the sum of the file sizes instead.
    static ModelEntry entry(std::vector<ModelFile> files) {
        ModelEntry model;
        model.id = "m";
        model.size_mb = 1;
        model.files = std::move(files);
        return model;
    }

    // Returns when the download has ended, so the reports can be read afterwards without waiting.
    nv::core::Result<void, nv::asr::DownloadFailure> run(const ModelEntry& model) {
        return nv::asr::download_model(store, model, cancel, [this](const DownloadProgress& progress) {
            reports.push_back(progress);
            // Setting the flag inside the callback puts the cancel at a known point, right after
            // the first report.
            if (cancel_at_first_report) cancel = true;
        }, clock);
    }

    fs::path dir() const { return root / "m"; }
    std::string read(const std::string& name) const { return nv::testing::read_file(dir() / name); }
    void write(const fs::path& path, std::string_view content) const {
        // Tests call this before any download has made the model folder.
        fs::create_directories(path.parent_path());
        nv::testing::write_file(path, content);
    }

    // An empty string is a request for the whole file, and "bytes=300000-" asks for everything
    // from offset 300000 on.
    std::vector<std::string> ranges() const {
        std::vector<std::string> seen;
        for (const auto& request : server.requests()) seen.push_back(request.range);
        return seen;
    }

    // The values count over the whole model and not per file: files of 300 and 100 bytes end at
    // 300 and 400.
    std::vector<std::uint64_t> done() const {
        std::vector<std::uint64_t> seen;
        for (const auto& report : reports) seen.push_back(report.bytes_done);
        return seen;
    }

    // The attempts announced as made again, in order.
    std::vector<DownloadRetry> retries() const {
        std::vector<DownloadRetry> seen;
        for (const auto& report : reports) {
            if (report.retry) seen.push_back(*report.retry);
        }
        return seen;
    }

    // Must stay above store, which takes this path while the fixture is being built.
    nv::testing::TempDir root;
    ModelStore store{root.path()};
    // Records each pause instead of waiting, and its time moves on when a test advances it.
    nv::core::ManualClock clock;
    nv::core::LogCapture logs;
    nv::asr::testing::FileServer server;
    // Atomic because a scripted reply can set it from the server's side while the download is
    // reading it.
    std::atomic<bool> cancel{false};
    bool cancel_at_first_report = false;
    std::vector<DownloadProgress> reports;
};

TEST(PartialPath, ReplacesTheLastExtension) {
    // Only the last extension is replaced, so "encoder.int8.onnx" keeps its ".int8", and a name
    // without an extension gains ".part".
    const std::pair<const char*, const char*> cases[] = {
        {"m/encoder.int8.onnx", "m/encoder.int8.part"},
        {"m/tokens.txt", "m/tokens.part"},
        {"m/tokenizer/vocab.json", "m/tokenizer/vocab.part"},
        {"m/model.gguf", "m/model.part"},
        {"m/model", "m/model.part"},
    };
    for (const auto& [target, partial] : cases) EXPECT_EQ(partial_path(target), fs::path(partial)) << target;
}

TEST_F(Download, FetchesEveryFileWithProgressAndTheClientSettings) {
    // 600000 bytes hold two full report steps (524288) and a remainder, so this file reports
    // midway as well as at its end. The 1000 bytes of the second file stay below one step and give
    // an end report only.
    const std::string a = bytes(600000, 1);
    const std::string vocab = bytes(1000, 2);
    const auto model = entry({serve("a.onnx", a), serve("tokenizer/vocab.json", vocab)});

    ASSERT_TRUE(run(model));

    EXPECT_EQ(read("a.onnx"), a);
    EXPECT_EQ(read("tokenizer/vocab.json"), vocab);
    EXPECT_FALSE(fs::exists(dir() / "a.part"));
    EXPECT_FALSE(fs::exists(dir() / "tokenizer/vocab.part"));
    EXPECT_EQ(store.status(model), ModelStatus::Installed);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.user_agent, "Nolvane-model-downloader");
        EXPECT_EQ(request.range, "");
    }
    ASSERT_EQ(logs.count("downloading model"), 1u);
    const auto started = logs.find("downloading model").front();
    EXPECT_EQ(*started.field("model"), "m");
    EXPECT_EQ(*started.field("mb"), "1");

    // One report per 256 KiB of a file and one at its end; the total never changes.
    ASSERT_GE(reports.size(), 4u);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].model_id, "m");
        EXPECT_EQ(reports[i].bytes_total, 601000u);
        const std::uint64_t now = reports[i].bytes_done;
        // A file's end is reported even when less than a step has passed: after two steps at most
        // 75712 of the 600000 bytes are left.
        const bool file_end = now == 600000 || now == 601000;
        EXPECT_TRUE(file_end || now - previous >= kReportStep) << now;
        // Strictly greater, so a file whose last chunk also completes a step must not be reported
        // twice.
        EXPECT_GT(now, previous);
        previous = now;
    }
    EXPECT_EQ(reports[reports.size() - 2].bytes_done, 600000u);
    EXPECT_EQ(reports.back().bytes_done, 601000u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Download, VerifiedFilesAreNotFetchedAgain) {
    const std::string a = bytes(300, 1);
    const std::string b = bytes(100, 2);
    const auto model = entry({serve("a.onnx", a), serve("b.txt", b)});
    write(dir() / "a.onnx", a);
    write(dir() / "b.txt", b);

    ASSERT_TRUE(run(model));

    EXPECT_TRUE(server.requests().empty());
    // Files that are already complete still count as progress: 300, then 300 + 100.
    EXPECT_THAT(done(), ElementsAre(300u, 400u));
}

TEST_F(Download, ATargetWithWrongContentStaysUntilItsReplacementIsVerified) {
    const std::string a = bytes(5000, 1);
    const auto model = entry({serve("a.onnx", a)});
    // It has the same length as the right content, so only the digest can tell that this file is
    // wrong.
    const std::string damaged = bytes(5000, 9);
    write(dir() / "a.onnx", damaged);
    // Five errors use up all the attempts of the first run. The second run finds the script empty
    // and receives the stored content.
    server.script("/a.onnx", {Reply::error(404), Reply::error(404), Reply::error(404), Reply::error(404),
                              Reply::error(404)});

    const auto failed = run(model);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error.message(), "download failed: http status: 404");
    EXPECT_EQ(read("a.onnx"), damaged);

    ASSERT_TRUE(run(model));
    EXPECT_EQ(read("a.onnx"), a);
}

TEST_F(Download, ResumesAfterABodyWasCut) {
    const std::string a = bytes(600000);
    const auto model = entry({serve("a.onnx", a)});
    // The connection ends halfway. The 300000 bytes that came stay in the partial file, and its
    // length becomes the start of the next range.
    server.script("/a.onnx", {Reply::cut(300000)});

    ASSERT_TRUE(run(model));

    EXPECT_EQ(read("a.onnx"), a);
    EXPECT_THAT(ranges(), ElementsAre("", "bytes=300000-"));
    EXPECT_THAT(clock.sleeps(), ElementsAre(2s));
    // The retry is told with the bytes already in; the first bytes after it are told at once.
    EXPECT_THAT(retries(), ElementsAre(DownloadRetry{2, 5, false}));
    const auto told = std::find_if(reports.begin(), reports.end(), [](const auto& r) { return r.retry.has_value(); });
    // Makes sure that a report follows the retry before told[1] is read.
    ASSERT_LT(told + 1, reports.end());
    EXPECT_EQ(told->bytes_done, 300000u);
    EXPECT_FALSE(told[1].retry);
    EXPECT_GT(told[1].bytes_done, 300000u);
    // The usual step of 262144 bytes does not apply here: one delivery after the retry is enough
    // for a report.
    EXPECT_LE(told[1].bytes_done, 300000u + kChunk);
    EXPECT_EQ(reports.back(), (DownloadProgress{"m", 600000, 600000}));
    const auto warnings = logs.find("download attempt failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(*warnings[0].field("file"), "a.onnx");
    EXPECT_EQ(*warnings[0].field("attempt"), "1");
    EXPECT_THAT(*warnings[0].field("error"), StartsWith("download interrupted: "));
}

TEST_F(Download, AServerIgnoringTheRangeCostsOneAttempt) {
    const std::string a = bytes(4000);
    const auto model = entry({serve("a.onnx", a)});
    write(dir() / "a.part", a.substr(0, 1000));
    // The request asks for the bytes from 1000 on but gets the whole file, which cannot be
    // appended to the 1000 already there. The next attempt therefore starts from nothing, as its
    // empty range shows.
    server.script("/a.onnx", {Reply::ignore_range()});

    ASSERT_TRUE(run(model));

    EXPECT_EQ(read("a.onnx"), a);
    EXPECT_THAT(ranges(), ElementsAre("bytes=1000-", ""));
    EXPECT_THAT(clock.sleeps(), ElementsAre(2s));
    EXPECT_EQ(*logs.find("download attempt failed").at(0).field("error"), "server does not support resume");
}

TEST_F(Download, ABodyOneByteShortIsResumedFromWhereItEnded) {
    const std::string a = bytes(4000);
    const auto model = entry({serve("a.onnx", a)});
    // The transfer itself ends normally, so it is the comparison with the recorded 4000 bytes that
    // finds it short. The 3999 bytes are kept, and the next request asks for the last one.
    server.script("/a.onnx", {Reply::body(a.substr(0, 3999))});

    ASSERT_TRUE(run(model));

    EXPECT_EQ(read("a.onnx"), a);
    EXPECT_THAT(ranges(), ElementsAre("", "bytes=3999-"));
    EXPECT_EQ(*logs.find("download attempt failed").at(0).field("error"), "a.onnx ended early");
}

TEST_F(Download, WrongContentIsRefusedWithoutRetry) {
    const std::string a = bytes(4000);
    struct Case {
        const char* what;
        std::string body;
    };
    // A short body can be continued, but extra or different bytes cannot be mended by fetching
    // more, so both cases end the download at the first attempt.
    const Case cases[] = {
        {"one byte too many", a + "x"},
        {"same length, other bytes", bytes(4000, 7)},
    };
    for (const auto& c : cases) {
        // Each case gets its own folder, so it cannot start from files the other one left.
        nv::testing::TempDir folder;
        const ModelStore other(folder.path());
        const auto model = entry({serve("a.onnx", a)});
        server.script("/a.onnx", {Reply::body(c.body)});
        // The server and its list of requests are shared by the cases, so only the increase is
        // compared.
        const std::size_t before = server.requests().size();

        const auto result = nv::asr::download_model(other, model, cancel, [](const DownloadProgress&) {}, clock);

        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().error.kind(), ErrorKind::Model);
        EXPECT_EQ(result.error().error.message(), "a.onnx failed its integrity check") << c.what;
        // If the refused bytes stayed, a later download would take them for its beginning.
        EXPECT_FALSE(fs::exists(folder / "m/a.part")) << c.what;
        EXPECT_FALSE(fs::exists(folder / "m/a.onnx")) << c.what;
        EXPECT_EQ(server.requests().size(), before + 1) << c.what;
    }
    EXPECT_TRUE(clock.sleeps().empty());
}

// Every failed attempt but the last is told as made again, and nothing waits after the last.
TEST_F(Download, GivesUpAfterFiveAttemptsWithGrowingPauses) {
    // Each attempt meets another status, so that the returned text shows which attempt it
    // came from.
    const int statuses[] = {500, 502, 503, 504, 501};
    // The scripted replies are used in this order, so attempt 1 meets 500 and attempt 5 meets 501.
    std::vector<Reply> replies;
    for (const int status : statuses) replies.push_back(Reply::error(status));
    const auto file = serve("a.onnx", bytes(100));
    server.script("/a.onnx", replies);

    const auto result = run(entry({file}));

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.kind(), ErrorKind::Model);
    EXPECT_EQ(result.error().error.message(), "download failed: http status: 501");
    EXPECT_FALSE(result.error().unreachable) << "the server answered";
    // Five attempts have four gaps between them, and each pause is two seconds longer than the one
    // before.
    EXPECT_THAT(clock.sleeps(), ElementsAre(2s, 4s, 6s, 8s));
    // Each entry holds the number of the attempt about to start, the limit of five, and whether
    // the server could not be reached.
    EXPECT_THAT(retries(), ElementsAre(DownloadRetry{2, 5, false}, DownloadRetry{3, 5, false},
                                       DownloadRetry{4, 5, false}, DownloadRetry{5, 5, false}));
    EXPECT_EQ(server.requests().size(), 5u);
    const auto failures = logs.find("download attempt failed");
    // There are five warnings but four retry reports, because the last failure is logged although
    // no attempt follows it.
    ASSERT_EQ(failures.size(), 5u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i].level, nv::core::Level::Warn);
        EXPECT_EQ(*failures[i].field("file"), "a.onnx");
        EXPECT_EQ(*failures[i].field("attempt"), std::to_string(i + 1));
        EXPECT_EQ(*failures[i].field("error"), "download failed: http status: " + std::to_string(statuses[i]));
    }
}

// Nothing answering is what a computer without a connection meets: told as such at each retry
// and at the end.
TEST_F(Download, GivesUpOnAClosedPortAfterFiveAttemptsWithTheLastText) {
    auto file = serve("a.onnx", bytes(100));
    // Only the address changes, to a port where nothing listens, so the connection fails before
    // there can be an HTTP status.
    file.url = "http://127.0.0.1:" + std::to_string(nv::asr::testing::closed_port()) + "/a.onnx";

    const auto result = run(entry({file}));

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().error.message(), StartsWith("download failed: "));
    EXPECT_TRUE(result.error().unreachable);
    EXPECT_THAT(clock.sleeps(), ElementsAre(2s, 4s, 6s, 8s));
    EXPECT_THAT(retries(), ElementsAre(DownloadRetry{2, 5, true}, DownloadRetry{3, 5, true}, DownloadRetry{4, 5, true},
                                       DownloadRetry{5, 5, true}));
    // A retry is reported even when no byte has arrived, so all four reports stand at zero.
    EXPECT_THAT(done(), ElementsAre(0u, 0u, 0u, 0u));
    const auto failures = logs.find("download attempt failed");
    ASSERT_EQ(failures.size(), 5u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(*failures[i].field("attempt"), std::to_string(i + 1));
        EXPECT_THAT(*failures[i].field("error"), StartsWith("download failed: "));
    }
    // libcurl's text for a refused connection names the time it took ("after 0 ms", "after
    // 1 ms"), so only the fifth attempt's text is known to be the one returned.
    EXPECT_EQ(*failures.back().field("error"), result.error().error.message());
}

TEST_F(Download, RetriesThenSucceeds) {
    const std::string a = bytes(1000);
    const auto model = entry({serve("a.onnx", a)});
    // The third attempt gets the stored content, so only the first two pauses occur.
    server.script("/a.onnx", {Reply::error(503), Reply::error(500)});

    ASSERT_TRUE(run(model));

    EXPECT_EQ(read("a.onnx"), a);
    EXPECT_THAT(clock.sleeps(), ElementsAre(2s, 4s));
}

TEST_F(Download, AFileWithoutADigestIsCheckedBySizeWithAWarning) {
    const std::string a = bytes(1000);
    auto file = serve("a.onnx", a);
    // Without the digest, the recorded size of 1000 bytes is the only thing left to compare.
    file.sha256.clear();
    const auto model = entry({file});

    ASSERT_TRUE(run(model));
    EXPECT_EQ(read("a.onnx"), a);
    const auto warned = logs.find("model file has no digest; checked by its size only");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(*warned[0].field("file"), "a.onnx");
    EXPECT_EQ(warned[0].level, nv::core::Level::Warn);

    // Present with its size: complete, without a request.
    ASSERT_TRUE(run(model));
    EXPECT_EQ(server.requests().size(), 1u);
    // The count covers both runs: the warning comes whenever such a file is checked, also when
    // nothing is fetched.
    EXPECT_EQ(logs.count("model file has no digest; checked by its size only"), 2u);

    // The size still counts: a longer body is refused.
    std::filesystem::remove(dir() / "a.onnx");
    server.script("/a.onnx", {Reply::body(a + "x")});
    const auto refused = run(model);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.message(), "a.onnx failed its integrity check");
}

TEST_F(Download, CancelStopsAfterTheChunkAndAPartialFileIsResumedLater) {
    // Two MiB are eight report steps, so the first report comes while most of the body is still to
    // be sent.
    const std::string a = bytes(2 << 20);
    const auto model = entry({serve("a.onnx", a)});
    cancel_at_first_report = true;

    const auto cancelled = run(model);

    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().error.message(), "download cancelled");
    ASSERT_EQ(reports.size(), 1u);
    const std::uint64_t kept = fs::file_size(dir() / "a.part");
    // Nothing may be written after the report that led to the cancel, so the file is exactly as
    // long as the report says.
    EXPECT_EQ(kept, reports[0].bytes_done);
    EXPECT_LT(kept, a.size());
    EXPECT_FALSE(fs::exists(dir() / "a.onnx"));
    // A cancel is not treated as a failed attempt, so no pause and no retry follow it.
    EXPECT_TRUE(clock.sleeps().empty());

    // Both flags have to be cleared, or the second run would be cancelled too.
    cancel_at_first_report = false;
    cancel = false;
    ASSERT_TRUE(run(model));
    EXPECT_EQ(read("a.onnx"), a);
    EXPECT_THAT(ranges(), ElementsAre("", "bytes=" + std::to_string(kept) + "-"));
}

TEST_F(Download, APartialFileHoldingTheWholeFileIsVerifiedWithoutARequest) {
    const std::string a = bytes(3000);
    const auto model = entry({serve("a.onnx", a)});

    // The partial file already has the recorded 3000 bytes, so there is no range left to ask for
    // and the digest decides.
    write(dir() / "a.part", a);
    ASSERT_TRUE(run(model));
    EXPECT_EQ(read("a.onnx"), a);
    EXPECT_FALSE(fs::exists(dir() / "a.part"));
    EXPECT_THAT(done(), ElementsAre(3000u));

    fs::remove(dir() / "a.onnx");
    // The length is right but the bytes are not, so the check fails and the partial file is
    // removed.
    write(dir() / "a.part", bytes(3000, 5));
    const auto refused = run(model);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.message(), "a.onnx failed its integrity check");
    EXPECT_FALSE(fs::exists(dir() / "a.part"));

    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, APartialFileLongerThanTheFileIsFetchedAfresh) {
    const std::string a = bytes(3000);
    const auto model = entry({serve("a.onnx", a)});
    // 3010 bytes are more than the file has, so nothing can be resumed. The partial file is given
    // up before the first request, which costs neither an attempt nor a pause.
    write(dir() / "a.part", bytes(3010, 4));

    ASSERT_TRUE(run(model));

    EXPECT_EQ(read("a.onnx"), a);
    EXPECT_THAT(ranges(), ElementsAre(""));
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Download, FollowsRedirectsWithTheRangeButOnlyToHttp) {
    const std::string a = bytes(4000);
    const auto model = entry({serve("a.onnx", a)});
    server.put("/mirror/a.onnx", a);
    server.script("/a.onnx", {Reply::redirect(server.url("/mirror/a.onnx"))});
    write(dir() / "a.part", a.substr(0, 1500));

    ASSERT_TRUE(run(model));
    EXPECT_EQ(read("a.onnx"), a);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/mirror/a.onnx");
    // The range has to go along to the new address: a body starting at byte 0 would not fit behind
    // the 1500 bytes already there.
    EXPECT_EQ(requests[1].range, "bytes=1500-");

    // Another scheme is not followed, however the server insists.
    fs::remove(dir() / "a.onnx");
    // One reply for each of the five attempts: with fewer, a later attempt could get the stored
    // content and succeed.
    server.script("/a.onnx", std::vector<Reply>(5, Reply::redirect("file:///etc/hostname")));
    const auto refused = run(model);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().error.message(), StartsWith("download failed: "));
    EXPECT_FALSE(fs::exists(dir() / "a.onnx"));
}

TEST_F(Download, AStalledBodyEndsAtTheTimeLimitAndIsResumed) {
    const std::string a = bytes(100000);
    const auto model = entry({serve("a.onnx", a)});
    server.script("/a.onnx", {Reply::stall(40000, [this] {
        // The limit passes once the sent bytes are in the partial file: the body has begun by
        // then, however late the client reads them.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The partial file may not exist yet. With an error code, file_size then returns its
        // largest value instead of throwing, which is not 40000, so the loop goes on.
        std::error_code error;
        // The deadline uses real time because the manual clock stands still here; it ends the loop
        // if the bytes never arrive.
        while (fs::file_size(dir() / "a.part", error) != 40000 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // Only the manual clock jumps, so the transfer finds its limit passed without an hour of
        // waiting.
        clock.advance(3601s);
    })});

    ASSERT_TRUE(run(model));

    EXPECT_EQ(read("a.onnx"), a);
    EXPECT_THAT(ranges(), ElementsAre("", "bytes=40000-"));
    EXPECT_THAT(*logs.find("download attempt failed").at(0).field("error"), StartsWith("download interrupted: "));
}

TEST_F(Download, ACancelEndsAStalledTransfer) {
    const std::string a = bytes(100000);
    const auto model = entry({serve("a.onnx", a)});
    // The server sends part of the body, then nothing: only the cancel can end the wait.
    server.script("/a.onnx", {Reply::stall(40000, [this] { cancel = true; })});
    // The flag has to be looked at while no data arrives, since a check made only on new bytes
    // would never run again.
    const auto stalled = run(model);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().error.message(), "download cancelled");
    EXPECT_TRUE(clock.sleeps().empty()) << "no attempt was retried";
}

TEST_F(Download, AFileNameNeverLeadsOutOfTheModelFolder) {
    // The names cover a step to the parent, an absolute path, and a path that enters a subfolder
    // before climbing out: "tokenizer/../../evil.bin" comes to "../evil.bin".
    for (const char* name : {"../evil.bin", "/tmp/nolvane-evil.bin", "tokenizer/../../evil.bin"}) {
        auto file = serve("a.onnx", bytes(10));
        file.name = name;

        // The harmless file comes first, yet it is not requested either: the names are checked
        // before anything is fetched and before the model folder is made.
        const auto result = run(entry({serve("ok.txt", "fine"), file}));

        ASSERT_FALSE(result) << name;
        EXPECT_THAT(result.error().error.message(), StartsWith("cannot create model folder: ")) << name;
        EXPECT_THAT(result.error().error.message(), HasSubstr(name));
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(dir()));
    EXPECT_FALSE(fs::exists(root / "evil.bin"));
    EXPECT_FALSE(fs::exists("/tmp/nolvane-evil.bin"));
}

TEST_F(Download, LocalFailuresHaveTheirTexts) {
    struct Case {
        const char* what;
        // Gets the path of a models folder that does not exist yet and puts the obstacle there.
        std::function<void(const fs::path& models)> prepare;
        std::string message_start;
        // Four when the failure counts as an attempt and is tried again, zero when it ends the
        // download at once.
        std::size_t pauses;
    };
    // A plain file cannot hold the model folder, a folder named a.part cannot be opened for
    // writing, and a folder named a.onnx cannot be replaced by the finished file.
    const Case cases[] = {
        {"models folder is a file", [](const fs::path& models) { nv::testing::write_file(models, ""); },
         "cannot create model folder: ", 0},
        {"partial file cannot be written", [](const fs::path& models) { fs::create_directories(models / "m/a.part"); },
         "cannot write file: ", 4},
        {"target cannot be replaced", [](const fs::path& models) { fs::create_directories(models / "m/a.onnx/inside"); },
         "cannot finish file: ", 0},
    };
    for (const auto& c : cases) {
        nv::testing::TempDir top;
        const fs::path models = top / "models";
        c.prepare(models);
        // A clock for each case, because the recorded pauses of a shared one would add up.
        nv::core::ManualClock pauses;
        const auto result = nv::asr::download_model(ModelStore(models), entry({serve("a.onnx", bytes(100))}), cancel,
                                                    [](const DownloadProgress&) {}, pauses);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().error.kind(), ErrorKind::Model);
        EXPECT_THAT(result.error().error.message(), StartsWith(c.message_start)) << c.what;
        // The text must go on after the prefix, so that the reason is told as well.
        EXPECT_GT(result.error().error.message().size(), c.message_start.size()) << c.what;
        EXPECT_EQ(pauses.sleeps().size(), c.pauses) << c.what;
    }
}

TEST_F(Download, AnEntryWithoutFilesSucceedsAtOnce) {
    // The model folder is made even though there is nothing to put in it.
    ASSERT_TRUE(run(entry({})));
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
