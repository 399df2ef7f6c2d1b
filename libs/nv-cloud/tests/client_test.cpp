#include "nv/cloud/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "nv/core/log.hpp"

namespace nv::cloud {
namespace {

using core::Receipt;
using core::ReceiptKind;
using testing::closed_port;
using testing::FakeService;
using testing::Route;
using testing::ServiceAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kKey = "sk-test-7f3a9c1e5b";

class RecordingSink final : public core::ReceiptSink {
public:
    void record(const Receipt& receipt) override {
        const std::lock_guard lock(mutex_);
        receipts_.push_back(receipt);
    }
    std::vector<Receipt> receipts() const {
        const std::lock_guard lock(mutex_);
        return receipts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Receipt> receipts_;
};

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    return u16_at(bytes, at) | (static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16);
}

TEST(ServiceAddress, HostPortAndDestinationFromTheBaseAddress) {
    struct Case {
        std::string_view base_url;
        ServiceAddress expected;
    };
    const Case cases[] = {
        {"https://api.example.com/v1", {"api.example.com", "api.example.com", 443}},
        {"http://localhost:11434/v1/chat", {"localhost:11434", "localhost", 11434}},
        {"http://gpu.lan", {"gpu.lan", "gpu.lan", 80}},
        {"api.example.com/v1", {"api.example.com", "api.example.com", 443}},
        {"api.example.com:8443", {"api.example.com:8443", "api.example.com", 8443}},
        {"https://user:secret@host.example/v1", {"host.example", "host.example", 443}},
        {"http://a@b@host.example:81/", {"host.example:81", "host.example", 81}},
        {"https://host.example:99999/v1", {"host.example:99999", "host.example:99999", 443}},
        {"http://host.example:+8080?x=1", {"host.example:+8080", "host.example", 8080}},
        {"http://host.example:/v1", {"host.example:", "host.example:", 80}},
        {"https://host.example#part", {"host.example", "host.example", 443}},
        {"HTTP://host.example", {"HTTP:", "HTTP:", 443}},  // the scheme is matched in lower case only
    };
    for (const auto& c : cases) EXPECT_EQ(parse_service_address(c.base_url), c.expected) << c.base_url;
}

TEST(EncodeWav, HeaderAndSampleConversion) {
    const std::vector<float> second(16000, 0.0F);
    const std::string wav = encode_wav(second);
    ASSERT_EQ(wav.size(), 32044U);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(wav, 4), 32036U);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(wav, 16), 16U);
    EXPECT_EQ(u16_at(wav, 20), 1U);
    EXPECT_EQ(u16_at(wav, 22), 1U);
    EXPECT_EQ(u32_at(wav, 24), 16000U);
    EXPECT_EQ(u32_at(wav, 28), 32000U);
    EXPECT_EQ(u16_at(wav, 32), 2U);
    EXPECT_EQ(u16_at(wav, 34), 16U);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32_at(wav, 40), 32000U);

    const std::vector<float> samples = {1.5F, -1.5F, 0.5F, -0.25F, std::nanf(""), -1.0F, 0.99999F,
                                        std::numeric_limits<float>::infinity()};
    const std::vector<std::int16_t> expected = {32767, -32767, 16383, -8191, 0, -32767, 32766, 32767};
    const std::string encoded = encode_wav(samples);
    ASSERT_EQ(encoded.size(), 44 + samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(static_cast<std::int16_t>(u16_at(encoded, 44 + i * 2)), expected[i]) << "sample " << i;
    }
}

class CloudClientTest : public ::testing::Test {
protected:
    CloudClient client(std::string base_url, TimeLimits limits = {}) const {
        return CloudClient(std::move(base_url), std::string(kKey), "whisper-test", "gpt-test", sink, limits);
    }
    CloudClient client() const { return client(fake.url()); }

    std::string destination() const { return "127.0.0.1:" + std::to_string(fake.port()); }

    Receipt only_receipt() const {
        const auto receipts = sink->receipts();
        EXPECT_EQ(receipts.size(), 1U);
        return receipts.empty() ? Receipt{} : receipts.back();
    }

    template <class T>
    void expect_failure(const core::CoreResult<T>& result, std::string_view message) const {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), core::ErrorKind::Transcription);
        EXPECT_EQ(result.error().message(), message);
    }

    // The key goes on the wire only: never into a receipt, an error text or a log line.
    void TearDown() override {
        for (const auto& receipt : sink->receipts()) {
            EXPECT_THAT(receipt.destination, Not(HasSubstr(kKey)));
            for (const auto& line : receipt.details) EXPECT_THAT(line, Not(HasSubstr(kKey)));
        }
        for (const auto& record : logs.records()) {
            EXPECT_THAT(record.message, Not(HasSubstr(kKey)));
            for (const auto& [name, value] : record.fields) EXPECT_THAT(value, Not(HasSubstr(kKey)));
        }
    }

    core::LogCapture logs;
    FakeService fake;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// The exact size of the body the client must have built for these parts.
std::size_t multipart_size(std::size_t boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                           std::size_t wav) {
    std::size_t size = 0;
    for (const auto& [name, value] : fields) {
        size += 2 + boundary + 2 + std::strlen("Content-Disposition: form-data; name=\"\"") + name.size() + 2 + 2 +
                value.size() + 2;
    }
    size += 2 + boundary + 2 +
            std::strlen("Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"") + 2 +
            std::strlen("Content-Type: audio/wav") + 2 + 2 + wav + 2;
    return size + 2 + boundary + 2 + 2;
}

TEST_F(CloudClientTest, TranscribeUploadsTheClipAsFormDataAndReturnsTheTextUntouched) {
    fake.answer(Route::Transcriptions, FakeService::transcription("  Hello there.  "));
    const std::vector<float> samples(16000, 0.25F);

    const auto text = client().transcribe(samples, std::nullopt, {});

    ASSERT_TRUE(text.has_value()) << text.error().display();
    EXPECT_EQ(*text, "  Hello there.  ");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(request.header_count("Authorization"), 1U);
    EXPECT_EQ(request.header("User-Agent"), "Nolvane");
    const std::string content_type = request.header("Content-Type");
    std::smatch boundary;
    ASSERT_TRUE(std::regex_match(content_type, boundary,
                                 std::regex("multipart/form-data; boundary=(----Nolvane[0-9a-f]{32})")))
        << content_type;

    ASSERT_EQ(request.parts.size(), 4U);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"model", "whisper-test"}, {"response_format", "json"}, {"temperature", "0"}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(request.parts[i].name, fields[i].first);
        EXPECT_EQ(request.parts[i].content, fields[i].second);
        EXPECT_EQ(request.parts[i].filename, "");
    }
    EXPECT_EQ(request.parts[3].name, "file");
    EXPECT_EQ(request.parts[3].filename, "audio.wav");
    EXPECT_EQ(request.parts[3].content_type, "audio/wav");
    EXPECT_EQ(request.parts[3].content, encode_wav(samples));

    const std::size_t body_size = multipart_size(boundary[1].length(), fields, 32044);
    EXPECT_EQ(request.header("Content-Length"), std::to_string(body_size));
    EXPECT_EQ(only_receipt(), (Receipt{destination(), {"1.0 s of audio"}, body_size, ReceiptKind::Speech, true}));
}

TEST_F(CloudClientTest, LanguageAndDictionaryHintsBecomeFormFieldsAndReceiptLines) {
    const std::vector<float> samples(4800, 0.0F);

    const auto text = client().transcribe(samples, std::string("en"), {"Kubrix", "Zoltana"});

    ASSERT_TRUE(text.has_value()) << text.error().display();
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& parts = requests[0].parts;
    ASSERT_EQ(parts.size(), 6U);
    EXPECT_EQ(parts[3].name, "language");
    EXPECT_EQ(parts[3].content, "en");
    EXPECT_EQ(parts[4].name, "prompt");
    EXPECT_EQ(parts[4].content, "Names and terms: Kubrix, Zoltana");
    EXPECT_EQ(parts[5].name, "file");
    const Receipt receipt = only_receipt();
    EXPECT_THAT(receipt.details,
                ElementsAre("0.3 s of audio", "language hint: en", "2 dictionary word(s) as spelling hints"));
    EXPECT_EQ(std::to_string(receipt.bytes), requests[0].header("Content-Length"));
    EXPECT_EQ(logs.count("dictionary hints shortened to fit the request"), 0U);
}

TEST_F(CloudClientTest, SpellingPromptKeepsHintsInOrderUpToTwoHundredCharacters) {
    struct Case {
        std::string name;
        std::vector<std::string> hints;
        std::string prompt;
        bool shortened;
    };
    const std::string a183(183, 'a');
    const std::string a184(184, 'a');
    std::string e183;  // 183 characters, 366 bytes
    for (int i = 0; i < 183; ++i) e183 += "\xC3\xA9";
    const Case cases[] = {
        {"first hint of 183 fits", {a183}, "Names and terms: " + a183, false},
        {"first hint of 184 is left out", {a184, "ok"}, "Names and terms: ", true},
        {"characters, not bytes", {e183}, "Names and terms: " + e183, false},
        {"stops at the first that does not fit", {std::string(150, 'b'), std::string(40, 'c'), "d"},
         "Names and terms: " + std::string(150, 'b'), true},
        {"second hint fits exactly", {std::string(150, 'b'), std::string(31, 'c')},
         "Names and terms: " + std::string(150, 'b') + ", " + std::string(31, 'c'), false},
    };
    const std::vector<float> samples(1600, 0.0F);
    for (const auto& c : cases) {
        logs.clear();
        ASSERT_TRUE(client().transcribe(samples, std::nullopt, c.hints).has_value()) << c.name;
        const auto request = fake.requests().back();
        ASSERT_EQ(request.parts.size(), 5U) << c.name;
        EXPECT_EQ(request.parts[3].name, "prompt") << c.name;
        EXPECT_EQ(request.parts[3].content, c.prompt) << c.name;
        EXPECT_EQ(logs.count("dictionary hints shortened to fit the request"), c.shortened ? 1U : 0U) << c.name;
        EXPECT_EQ(sink->receipts().back().details.back(),
                  std::to_string(c.hints.size()) + " dictionary word(s) as spelling hints")
            << c.name;
    }
}

TEST_F(CloudClientTest, EmptyLanguageSendsNoLanguage) {
    ASSERT_TRUE(client().transcribe(std::vector<float>(8000, 0.0F), std::string(), {}).has_value());
    const auto parts = fake.requests().back().parts;
    ASSERT_EQ(parts.size(), 4U);
    EXPECT_EQ(parts[3].name, "file");
    EXPECT_THAT(only_receipt().details, ElementsAre("0.5 s of audio"));
}

TEST_F(CloudClientTest, TrailingSlashesOfTheBaseAddressAreIgnored) {
    for (const std::string prefix : {"/v1", "/v1/", "/v1//"}) {
        const CloudClient c = client(fake.url(prefix));
        ASSERT_TRUE(c.transcribe(std::vector<float>(100, 0.0F), std::nullopt, {}).has_value()) << prefix;
        ASSERT_TRUE(c.chat("s", "u", 10).has_value()) << prefix;
        ASSERT_TRUE(c.check().has_value()) << prefix;
    }
    std::vector<std::string> paths;
    for (const auto& request : fake.requests()) paths.push_back(request.path);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/v1/audio/transcriptions", "/v1/chat/completions", "/v1/models",
                         "/v1/audio/transcriptions", "/v1/chat/completions", "/v1/models",
                         "/v1/audio/transcriptions", "/v1/chat/completions", "/v1/models"}));
}

TEST_F(CloudClientTest, TranscriptionAnswersAndStatusesMapToErrors) {
    struct Case {
        ServiceAnswer answer;
        std::string message;  // empty: success with the text "ok"
    };
    const Case cases[] = {
        {FakeService::transcription("ok"), ""},
        {{200, R"({"text":5})"}, "online service: the answer had no text"},
        {{200, R"({"words":[]})"}, "online service: the answer had no text"},
        {{200, R"(["text"])"}, "online service: the answer had no text"},
        {{200, "plain words", "text/plain"}, "online service: the answer had no text"},
        {{200, ""}, "online service: the answer had no text"},
        {{200, "{\"text\":\"caf\xE9\"}"}, "online service: the answer is not UTF-8"},
        {FakeService::status(401), "online service: http status: 401"},
        {FakeService::status(500), "online service: http status: 500"},
        {FakeService::status(429), "online service: http status: 429"},
    };
    for (const auto& c : cases) {
        fake.answer(Route::Transcriptions, c.answer);
        const auto result = client().transcribe(std::vector<float>(100, 0.0F), std::nullopt, {});
        if (c.message.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error().display();
            EXPECT_EQ(*result, "ok");
        } else {
            expect_failure(result, c.message);
        }
        const Receipt receipt = sink->receipts().back();
        EXPECT_EQ(receipt.kind, ReceiptKind::Speech) << c.message;
        EXPECT_EQ(receipt.ok, c.message.empty()) << c.message;
    }
    EXPECT_EQ(sink->receipts().size(), std::size(cases));
}

TEST_F(CloudClientTest, AnswersAreReadUpToTenMebibytes) {
    const std::string prefix = R"({"text":")";
    const std::string suffix = R"("})";
    const std::string fits = prefix + std::string(kMaxAnswerBytes - prefix.size() - suffix.size(), 'a') + suffix;
    ASSERT_EQ(fits.size(), kMaxAnswerBytes);

    // Ten mebibytes take a while on a busy machine; time limits are not what is tested here.
    const CloudClient patient = client(fake.url(), TimeLimits{std::chrono::seconds(60), std::chrono::seconds(60), std::chrono::seconds(60)});

    fake.answer(Route::Transcriptions, {200, fits});
    const auto whole = patient.transcribe(std::vector<float>(100, 0.0F), std::nullopt, {});
    ASSERT_TRUE(whole.has_value()) << whole.error().display();
    EXPECT_EQ(whole->size(), kMaxAnswerBytes - prefix.size() - suffix.size());

    fake.answer(Route::Chat, {200, fits + " "});
    expect_failure(patient.chat("s", "u", 1), "online service: the answer is longer than 10485760 bytes");
    EXPECT_FALSE(sink->receipts().back().ok);

    // The connection test does not read the answer at all.
    fake.answer(Route::Models, {200, fits + fits});
    EXPECT_TRUE(patient.check().has_value());
}

TEST_F(CloudClientTest, ChatSendsCompactJsonAndReturnsTheFirstChoice) {
    fake.answer(Route::Chat, FakeService::completion(" TITLE: Budget\n"));

    const auto text = client().chat("You write notes.", "Caf\xC3\xA9 \"talk\"\nline", 500);

    ASSERT_TRUE(text.has_value()) << text.error().display();
    EXPECT_EQ(*text, " TITLE: Budget\n");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(request.header("User-Agent"), "Nolvane");
    const std::string expected =
        R"({"max_tokens":500,"messages":[{"content":"You write notes.","role":"system"},)"
        "{\"content\":\"Caf\xC3\xA9 \\\"talk\\\"\\nline\",\"role\":\"user\"}],"
        R"("model":"gpt-test","temperature":0.2})";
    EXPECT_EQ(request.body, expected);
    EXPECT_EQ(only_receipt(),
              (Receipt{destination(), {"16 characters of text"}, expected.size(), ReceiptKind::Text, true}));
}

TEST_F(CloudClientTest, ChatAnswersWithoutContentFail) {
    const ServiceAnswer answers[] = {
        {200, R"({"choices":[]})"},
        {200, R"({"choices":[{"message":{"content":null}}]})"},
        {200, R"({"choices":[{"message":{}}]})"},
        {200, R"({"choices":"none"})"},
        {200, "not json"},
    };
    for (const auto& answer : answers) {
        fake.answer(Route::Chat, answer);
        expect_failure(client().chat("s", "u", 5), "online service: the answer had no text");
    }
    fake.answer(Route::Chat, FakeService::status(503));
    expect_failure(client().chat("s", "u", 5), "online service: http status: 503");
    for (const auto& receipt : sink->receipts()) {
        EXPECT_EQ(receipt.kind, ReceiptKind::Text);
        EXPECT_FALSE(receipt.ok);
    }
}

TEST_F(CloudClientTest, ClientIsATextGeneratorOverChat) {
    CloudClient c = client();
    TextGenerator& generator = c;
    EXPECT_EQ(generator.max_input_bytes(), 24000U);
    const auto text = generator.generate("system", "user", 500);
    ASSERT_TRUE(text.has_value()) << text.error().display();
    EXPECT_EQ(*text, "generated text");
    ASSERT_EQ(fake.requests().size(), 1U);
    EXPECT_THAT(fake.requests()[0].body, HasSubstr(R"("max_tokens":500)"));
}

TEST_F(CloudClientTest, CheckMapsStatusesToMessages) {
    struct Case {
        ServiceAnswer answer;
        std::string message;  // empty: success
    };
    const Case cases[] = {
        {{200, "{}"}, ""},
        {{204, ""}, ""},
        {FakeService::status(401), "online service: the service rejected the key"},
        {FakeService::status(403), "online service: the service rejected the key"},
        {FakeService::status(404), "online service: the address is not an OpenAI-compatible API (no /models)"},
        {FakeService::status(500), "online service: http status: 500"},
    };
    for (const auto& c : cases) {
        fake.answer(Route::Models, c.answer);
        const auto result = client().check();
        if (c.message.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().display();
        } else {
            expect_failure(result, c.message);
        }
        EXPECT_EQ(sink->receipts().back(), (Receipt{destination(), {"connection test: no audio and no text"}, 0,
                                                   ReceiptKind::Text, c.message.empty()}));
    }
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kKey));
    EXPECT_EQ(requests[0].header("User-Agent"), "Nolvane");
}

TEST_F(CloudClientTest, TransportFailuresCarryTheClientsDescription) {
    const CloudClient refused = client("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1");
    const auto result = refused.check();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), core::ErrorKind::Transcription);
    EXPECT_THAT(result.error().message(), ::testing::StartsWith("online service: "));
    EXPECT_THAT(result.error().message(), Not(HasSubstr("http status")));
    EXPECT_FALSE(refused.transcribe(std::vector<float>(10, 0.0F), std::nullopt, {}).has_value());
    EXPECT_FALSE(refused.chat("s", "u", 1).has_value());
    const auto receipts = sink->receipts();
    ASSERT_EQ(receipts.size(), 3U);
    for (const auto& receipt : receipts) EXPECT_FALSE(receipt.ok);
}

TEST_F(CloudClientTest, EveryOperationStopsAtItsTimeLimit) {
    fake.answer(Route::Models, FakeService::stalled());
    fake.answer(Route::Transcriptions, FakeService::stalled());
    fake.answer(Route::Chat, FakeService::stalled());
    const TimeLimits limits{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                            std::chrono::milliseconds(300)};
    const CloudClient c = client(fake.url(), limits);

    const auto transcribed = c.transcribe(std::vector<float>(100, 0.0F), std::nullopt, {});
    const auto chatted = c.chat("s", "u", 1);
    const auto checked = c.check();

    ASSERT_FALSE(transcribed.has_value());
    ASSERT_FALSE(chatted.has_value());
    ASSERT_FALSE(checked.has_value());
    for (const core::CoreError* error : {&transcribed.error(), &chatted.error(), &checked.error()}) {
        EXPECT_EQ(error->kind(), core::ErrorKind::Transcription);
        EXPECT_THAT(error->message(), ::testing::StartsWith("online service: "));
        EXPECT_THAT(error->message(), HasSubstr("timed out"));
    }
    const auto receipts = sink->receipts();
    ASSERT_EQ(receipts.size(), 3U);
    for (const auto& receipt : receipts) EXPECT_FALSE(receipt.ok);
    EXPECT_EQ(receipts[0].kind, ReceiptKind::Speech);
}

TEST_F(CloudClientTest, AddressWithoutSchemeIsSpokenToOverHttps) {
    // The fake speaks plain HTTP: a request that arrives there readable would have carried the
    // key in clear.
    const CloudClient c = client("127.0.0.1:" + std::to_string(fake.port()) + "/v1");
    EXPECT_FALSE(c.check().has_value());
    EXPECT_FALSE(c.chat("s", "u", 1).has_value());
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(sink->receipts().front().destination, destination());
}

TEST_F(CloudClientTest, RedirectsAreFollowedOverHttpOnly) {
    fake.respond(Route::Models, [&](const testing::ServiceRequest& request) {
        return request.path == "/v1/models" ? FakeService::redirect(fake.url("/v2/models")) : ServiceAnswer{200, "{}"};
    });
    ASSERT_TRUE(client().check().has_value());
    ASSERT_EQ(fake.requests().size(), 2U);
    EXPECT_EQ(fake.requests()[1].path, "/v2/models");

    for (const std::string& target : {"ftp://127.0.0.1:" + std::to_string(fake.port()) + "/models",
                                     std::string("file:///etc/hostname")}) {
        fake.answer(Route::Models, FakeService::redirect(target));
        const auto result = client().check();
        EXPECT_FALSE(result.has_value()) << target;
    }
}

TEST_F(CloudClientTest, ClientWithoutSinkWorksAndRecordsNothing) {
    const CloudClient c(fake.url(), std::string(kKey), "whisper-test", "gpt-test");
    EXPECT_TRUE(c.transcribe(std::vector<float>(100, 0.0F), std::nullopt, {"x"}).has_value());
    EXPECT_TRUE(c.chat("s", "u", 1).has_value());
    EXPECT_TRUE(c.check().has_value());
    EXPECT_EQ(fake.requests().size(), 3U);
    EXPECT_TRUE(sink->receipts().empty());
}

TEST_F(CloudClientTest, ReachabilityIsATcpConnectionWithoutRequestOrReceipt) {
    EXPECT_TRUE(client().is_reachable());
    EXPECT_TRUE(client("http://localhost:" + std::to_string(fake.port())).is_reachable());
    EXPECT_FALSE(client("http://127.0.0.1:" + std::to_string(closed_port())).is_reachable());
    EXPECT_FALSE(client("http://host.invalid:" + std::to_string(fake.port())).is_reachable());
    EXPECT_EQ(fake.bare_connections(), 2U);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(sink->receipts().empty());
}

TEST_F(CloudClientTest, ReachabilityOfAnIpv6Literal) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
        if (fd >= 0) ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin6_port));
    EXPECT_TRUE(client("http://[::1]:" + port + "/v1").is_reachable());
    ::close(fd);
}

}  // namespace
}  // namespace nv::cloud
