/*
 * Sends speech clips and chat texts to the online service over HTTP and turns its JSON answers
 * into plain text or an error. A call builds its body in memory, makes one blocking request on its
 * own curl handle, pulls a single string out of the answer, and then leaves a receipt whether or
 * not the request succeeded. The reachability probe goes another way: it opens a bare TCP
 * connection to the host and port found in the base address, sends nothing and leaves no receipt.
 * The public calls are const and keep no state between them, so what they share is the settings
 * given at construction and the receipt sink.
 */
#include "nv/cloud/client.hpp"

#include <curl/curl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "nv/core/http.hpp"
#include "nv/core/log.hpp"
#include "nv/core/utf8.hpp"

namespace nv::cloud {

namespace {

using core::CoreError;
using core::CoreResult;

constexpr std::string_view kTarget = "nv_cloud::client";
// Bounds the connection phase of an HTTP request and also the wait for each single address in the
// reachability probe.
constexpr std::chrono::milliseconds kConnectLimit{4000};
// Counted in Unicode scalars rather than bytes, and the fixed label at the start of the prompt
// uses up part of it.
constexpr std::size_t kMaxPromptChars = 200;
constexpr std::uint32_t kWavRate = 16000;

// Transport failures, error statuses and answers without text all pass through here, for chat and
// the connection test as well as speech, so callers see one error kind with a common prefix.
CoreError service_error(std::string_view cause) {
    return CoreError::transcription(fmt::format("online service: {}", cause));
}

// ---- service address ------------------------------------------------------------------------

// Decimal digits, optionally after "+", with a value that fits a port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    // "+443" gives 443, while a lone "+" becomes empty here and is refused by the next check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after every digit, so the value is at most 65535 before it is multiplied and a
        // long run of digits cannot overflow it.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// ---- WAV and request bodies -----------------------------------------------------------------

void put_u32(std::string& out, std::uint32_t value) {
    // WAV numbers are little-endian, so the lowest byte goes first whatever the machine's own
    // order: 16000 (0x3E80) is written as 80 3E 00 00.
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_u16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Scales by 32767 on both sides, so 1.0 gives 32767 and -1.0 gives -32767; the cast drops the
// fraction, so 0.5 gives 16383. Louder samples are clamped instead of wrapping round.
std::int16_t to_pcm16(float sample) {
    // A NaN would pass through the clamp unchanged, and converting it to an integer is undefined,
    // so it becomes silence.
    if (std::isnan(sample)) return 0;
    const float scaled = std::clamp(sample, -1.0F, 1.0F) * 32767.0F;
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
}

// Name and value are written as they are, without escaping. The line break after the value belongs
// to the next delimiter, not to the value, so parts can simply be appended one after another.
void append_text_part(std::string& body, std::string_view boundary, std::string_view name,
                      std::string_view value) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
}

// Must be the last part added: it ends with the closing delimiter, the boundary followed by two
// more dashes, after which a reader of the form expects nothing.
void append_file_part(std::string& body, std::string_view boundary, std::string_view wav) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n";
    body += "Content-Type: audio/wav\r\n\r\n";
    body += wav;
    body += "\r\n--";
    body += boundary;
    body += "--\r\n";
}

// Unique per call: nanoseconds since the epoch, 32 hexadecimal digits.
std::string multipart_boundary() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return fmt::format("----Nolvane{:032x}", nanos < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(nanos));
}

struct SpellingPrompt {
    std::string text;
    bool shortened = false;
};

// Hints in order for as long as they fit in 200 characters; the first that does not fit ends
// the list, so the prompt keeps the user's order rather than packing shorter words in.
SpellingPrompt spelling_prompt(const std::vector<std::string>& hints) {
    // The label takes 17 of the 200 characters, which leaves 183 for hints and their separators.
    // With hints of 100 and 90 characters the first brings the count to 117; the second needs 92
    // with its ", " and would reach 209, so the list ends after the first.
    SpellingPrompt prompt{"Names and terms: ", false};
    std::size_t chars = core::utf8::count_scalars(prompt.text);
    for (std::size_t i = 0; i < hints.size(); ++i) {
        const std::string piece = i == 0 ? hints[i] : ", " + hints[i];
        const std::size_t piece_chars = core::utf8::count_scalars(piece);
        if (chars + piece_chars > kMaxPromptChars) {
            prompt.shortened = true;
            break;
        }
        prompt.text += piece;
        chars += piece_chars;
    }
    return prompt;
}

std::string request_address(std::string_view base_url, std::string_view path) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    std::string address(base_url);
    address += '/';
    address += path;
    return address;
}

// ---- HTTP -----------------------------------------------------------------------------------

void init_curl_once() {
    // The global setup must be complete before a handle is made; call_once makes threads that
    // arrive together wait for the one that runs it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDelete {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDelete>;

// Owns a curl header list. curl keeps only the pointer it is given, so the list has to live until
// the transfer has ended.
class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list_); }

    bool add(const std::string& header) {
        // curl copies the text and returns the head of the list, or null when out of memory. The
        // old list is still intact then, so list_ is left alone and the destructor frees it.
        curl_slist* next = curl_slist_append(list_, header.c_str());
        if (next == nullptr) return false;
        list_ = next;
        return true;
    }
    curl_slist* get() const noexcept { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// check() chooses its message by the status; failures without one carry 0 and fall to its default
// case.
struct HttpFailure {
    long status = 0;  // the error status, or 0 when the request failed without one
    std::string description;
};

using HttpResult = core::Result<std::string, HttpFailure>;

HttpFailure status_failure(long status) { return {status, core::http_status_text(status)}; }

// What the write callback needs for one transfer. It lives on the stack of http_call, which is
// enough because curl_easy_perform returns only when the transfer is over.
struct BodyReader {
    CURL* handle = nullptr;
    bool keep = true;
    bool too_long = false;
    std::string body;
};

// Error answers are not read; a kept answer stops at the size limit.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& reader = *static_cast<BodyReader*>(user);
    // Returning any other number than this tells curl to abort the transfer with a write error;
    // http_call then works out the real cause from the status and too_long.
    const std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(reader.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return 0;
    // Claims the bytes as consumed but drops them, so the transfer still ends normally when only
    // the status matters.
    if (!reader.keep) return length;
    // Tested before appending, so the kept body never grows past the limit, and an answer of
    // exactly the limit is still accepted.
    if (reader.body.size() + length > kMaxAnswerBytes) {
        reader.too_long = true;
        return 0;
    }
    // An exception must not unwind through curl's C code, so running out of memory becomes an
    // aborted transfer.
    try {
        reader.body.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

// A fresh agent per call, so no connection is reused between calls. Only HTTP and HTTPS are
// spoken, also after a redirect, and an address without a scheme is HTTPS: the bearer key never
// travels in clear by accident.
CurlHandle http_agent(std::chrono::milliseconds limit) {
    init_curl_once();
    CurlHandle handle(curl_easy_init());
    if (!handle) return handle;
    CURL* h = handle.get();
    // Keeps curl from using signals for its timeouts, which would not be safe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Nolvane");
    // Covers the whole transfer, connecting included, so a limit below the connect limit wins.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectLimit.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    return handle;
}

// The body is borrowed, not copied, and must outlive the http_call that uses it.
struct HttpRequest {
    std::string url;
    const std::string* body = nullptr;  // POST when present, GET otherwise
    std::string content_type;
    bool read_answer = true;
};

// Blocks until the answer is complete or `limit` has passed. Success means a status below 400 and
// a body that is valid UTF-8 and within the size limit; everything else becomes an HttpFailure.
HttpResult http_call(const HttpRequest& request, const std::string& api_key, std::chrono::milliseconds limit) {
    CurlHandle handle = http_agent(limit);
    if (!handle) return core::fail(HttpFailure{0, "could not start an HTTP request"});
    CURL* h = handle.get();

    HeaderList headers;
    bool headers_ok = headers.add("Authorization: Bearer " + api_key);
    if (!request.content_type.empty()) headers_ok = headers_ok && headers.add("Content-Type: " + request.content_type);
    // The whole body is ready; waiting for "100 Continue" would only add a round trip.
    headers_ok = headers_ok && headers.add("Expect:");
    if (!headers_ok) return core::fail(HttpFailure{0, "could not start an HTTP request"});

    BodyReader reader;
    reader.handle = h;
    reader.keep = request.read_answer;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reader);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    if (request.body != nullptr) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // curl does not copy this data. The explicit size on the next line is needed because a WAV
        // body contains zero bytes, at which curl would otherwise stop counting.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The order of these checks matters: the callback aborts on an error status and on an overlong
    // answer, so `code` is then only a write error. Looking at it first would hide the useful
    // cause.
    if (status >= 400) return core::fail(status_failure(status));
    if (reader.too_long) {
        return core::fail(HttpFailure{0, fmt::format("the answer is longer than {} bytes", kMaxAnswerBytes)});
    }
    if (code != CURLE_OK) {
        // curl fills the buffer only when it has more to say than the general text for the code.
        const std::string_view detail = error_text[0] != '\0' ? std::string_view(error_text) : curl_easy_strerror(code);
        return core::fail(HttpFailure{0, std::string(detail)});
    }
    if (!core::utf8::is_valid(reader.body)) return core::fail(HttpFailure{0, "the answer is not UTF-8"});
    return std::move(reader.body);
}

// ---- answers --------------------------------------------------------------------------------

constexpr std::string_view kNoText = "the answer had no text";

// Gives nothing for malformed JSON, a missing path or a value that is not a string, such as a null
// content. An empty string does count as a value, so a transcription with empty text is a success.
std::optional<std::string> string_at(const std::string& answer, const nlohmann::json::json_pointer& pointer) {
    // The last argument turns parse errors into a discarded value instead of an exception.
    const auto json = nlohmann::json::parse(answer, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    try {
        if (!json.contains(pointer)) return std::nullopt;
        const auto& value = json.at(pointer);
        if (!value.is_string()) return std::nullopt;
        return value.get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// ---- probe ----------------------------------------------------------------------------------

class Socket {
public:
    // Takes ownership of the descriptor; a negative one, from a failed socket call, is held but
    // never closed.
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

struct AddrInfoDelete {
    void operator()(addrinfo* info) const noexcept { freeaddrinfo(info); }
};

// Starts a non-blocking connect and waits for its outcome, since a blocking one could take as long
// as the system's own timeout.
bool connects_within(const addrinfo& address, std::chrono::milliseconds limit) {
    Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address.ai_protocol));
    if (socket.get() < 0) return false;
    if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
    // EINPROGRESS means that the attempt goes on in the background; any other error is final.
    if (errno != EINPROGRESS) return false;
    pollfd poll_fd{socket.get(), POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&poll_fd, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    // Zero is a timeout and a negative value a failed poll.
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof(error);
    // A socket also becomes ready when the connection was refused, so only SO_ERROR tells success
    // from failure.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
}

}  // namespace

ServiceAddress parse_service_address(std::string_view base_url) {
    std::uint16_t default_port = 443;
    std::string_view rest = base_url;
    if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
        default_port = 80;
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The destination ends up in receipts, so user information before the "@" is cut off here.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    ServiceAddress address{std::string(authority), std::string(authority), default_port};
    // The last colon may belong to an IPv6 literal. For "[::1]" the text after it is "1]", which
    // is no port, so the host stays whole with the default port; "[::1]:8080" splits into "[::1]"
    // and 8080.
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        if (const auto port = parse_port(authority.substr(colon + 1))) {
            address.host = std::string(authority.substr(0, colon));
            address.port = *port;
        }
    }
    return address;
}

// Writes 16-bit mono PCM behind a 44-byte header. The samples are not resampled, so they must
// already be at 16 kHz.
std::string encode_wav(std::span<const float> samples) {
    const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
    std::string wav;
    wav.reserve(44 + samples.size() * 2);
    wav += "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file, hence 44 - 8 = 36 more than the
    // data. 4800 samples make 9600 data bytes, a size field of 9636 and a file of 9644 bytes.
    put_u32(wav, data_size + 36);
    wav += "WAVEfmt ";
    // The format chunk: 16 bytes long, format 1 (PCM), one channel, the sample rate, the bytes per
    // second, 2 bytes per sample frame and 16 bits per sample. The order and widths are fixed by
    // the format.
    put_u32(wav, 16);
    put_u16(wav, 1);
    put_u16(wav, 1);
    put_u32(wav, kWavRate);
    put_u32(wav, kWavRate * 2);
    put_u16(wav, 2);
    put_u16(wav, 16);
    wav += "data";
    put_u32(wav, data_size);
    for (const float sample : samples) put_u16(wav, std::bit_cast<std::uint16_t>(to_pcm16(sample)));
    return wav;
}

CloudClient::CloudClient(std::string base_url, std::string api_key, std::string asr_model, std::string llm_model,
                         std::shared_ptr<core::ReceiptSink> receipts, TimeLimits limits)
    : base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      asr_model_(std::move(asr_model)),
      llm_model_(std::move(llm_model)),
      receipts_(std::move(receipts)),
      limits_(limits) {}

// Sends one multipart request with the whole clip. The receipt details are collected while the
// body is built, so each optional field that is sent also gets its line there.
CoreResult<std::string> CloudClient::transcribe(std::span<const float> samples,
                                                const std::optional<std::string>& language,
                                                const std::vector<std::string>& hints) const {
    std::vector<std::string> details;
    details.push_back(fmt::format("{:.1f} s of audio", static_cast<float>(samples.size()) / 16000.0F));

    const std::string boundary = multipart_boundary();
    std::string body;
    append_text_part(body, boundary, "model", asr_model_);
    append_text_part(body, boundary, "response_format", "json");
    append_text_part(body, boundary, "temperature", "0");
    // Without a language the field is left out altogether instead of being sent empty.
    if (language && !language->empty()) {
        append_text_part(body, boundary, "language", *language);
        details.push_back(fmt::format("language hint: {}", *language));
    }
    if (!hints.empty()) {
        const SpellingPrompt prompt = spelling_prompt(hints);
        if (prompt.shortened) core::log(core::Level::Warn, kTarget, "dictionary hints shortened to fit the request");
        append_text_part(body, boundary, "prompt", prompt.text);
        details.push_back(fmt::format("{} dictionary word(s) as spelling hints", hints.size()));
    }
    append_file_part(body, boundary, encode_wav(samples));

    const HttpRequest request{request_address(base_url_, "audio/transcriptions"), &body,
                              "multipart/form-data; boundary=" + boundary, true};
    const HttpResult answer = http_call(request, api_key_, limits_.transcribe);
    // Both outcomes are gathered in `result` instead of being returned at once, so that a failed
    // attempt reaches the receipt below as well.
    CoreResult<std::string> result = [&]() -> CoreResult<std::string> {
        if (!answer) return core::fail(service_error(answer.error().description));
        if (auto text = string_at(*answer, nlohmann::json::json_pointer("/text"))) return std::move(*text);
        return core::fail(service_error(kNoText));
    }();
    // The byte count is the full multipart body, with form fields and WAV header, and not just the
    // audio.
    record_receipt(core::ReceiptKind::Speech, body.size(), std::move(details), result.has_value());
    return result;
}

CoreResult<std::string> CloudClient::chat(std::string_view system, std::string_view user,
                                          std::uint64_t max_tokens) const {
    // nlohmann's default object keeps its keys sorted, which gives the alphabetical order.
    const nlohmann::json request_json = {
        {"max_tokens", max_tokens},
        {"messages",
         nlohmann::json::array({{{"content", system}, {"role", "system"}}, {{"content", user}, {"role", "user"}}})},
        {"model", llm_model_},
        {"temperature", 0.2},
    };
    // Broken UTF-8 in the texts is replaced rather than thrown over.
    const std::string body = request_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Counts only the user text, in Unicode scalars; the byte count in the receipt covers the
    // whole JSON body, system prompt included.
    std::vector<std::string> details{fmt::format("{} characters of text", core::utf8::count_scalars(user))};

    const HttpRequest request{request_address(base_url_, "chat/completions"), &body, "application/json", true};
    const HttpResult answer = http_call(request, api_key_, limits_.chat);
    CoreResult<std::string> result = [&]() -> CoreResult<std::string> {
        if (!answer) return core::fail(service_error(answer.error().description));
        // Only the first choice of the answer is used.
        if (auto text = string_at(*answer, nlohmann::json::json_pointer("/choices/0/message/content"))) {
            return std::move(*text);
        }
        return core::fail(service_error(kNoText));
    }();
    record_receipt(core::ReceiptKind::Text, body.size(), std::move(details), result.has_value());
    return result;
}

// Asks for the model list, which needs the address and the key but sends no user content. The
// answer's body is dropped, so any status below 400 passes.
CoreResult<void> CloudClient::check() const {
    const HttpRequest request{request_address(base_url_, "models"), nullptr, {}, false};
    const HttpResult answer = http_call(request, api_key_, limits_.check);
    CoreResult<void> result = [&]() -> CoreResult<void> {
        if (answer) return {};
        // Status 0, a failure without an answer, takes the default branch and keeps curl's
        // description.
        switch (answer.error().status) {
            case 401:
            case 403: return core::fail(service_error("the service rejected the key"));
            case 404: return core::fail(service_error("the address is not an OpenAI-compatible API (no /models)"));
            default: return core::fail(service_error(answer.error().description));
        }
    }();
    record_receipt(core::ReceiptKind::Text, 0, {"connection test: no audio and no text"}, result.has_value());
    return result;
}

// Tells only that something accepts TCP connections there; the key and the API are not tried. It
// blocks for the name lookup and then up to 4 seconds for each address, so two silent addresses
// can take 8 seconds.
bool CloudClient::is_reachable() const {
    const ServiceAddress address = parse_service_address(base_url_);
    // The resolver wants an IPv6 literal without the brackets that an address writes around it.
    std::string_view host = address.host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    addrinfo hints{};
    // Asks for IPv4 and IPv6 addresses alike; they are tried in the resolver's order until one
    // connects.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (::getaddrinfo(std::string(host).c_str(), port.c_str(), &hints, &found) != 0) return false;
    // Takes ownership only after the lookup has succeeded, since there is no list to free when it
    // fails.
    const std::unique_ptr<addrinfo, AddrInfoDelete> list(found);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (connects_within(*entry, kConnectLimit)) return true;
    }
    return false;
}

CoreResult<std::string> CloudClient::generate(std::string_view system, std::string_view user,
                                              std::uint64_t max_tokens) {
    return chat(system, user, max_tokens);
}

// Does nothing without a sink, so receipts are optional. The destination is the host part of the
// base address, so neither the path nor the key is recorded.
void CloudClient::record_receipt(core::ReceiptKind kind, std::uint64_t bytes, std::vector<std::string> details,
                                 bool ok) const {
    if (!receipts_) return;
    core::Receipt receipt;
    receipt.destination = parse_service_address(base_url_).destination;
    receipt.details = std::move(details);
    receipt.bytes = bytes;
    receipt.kind = kind;
    receipt.ok = ok;
    receipts_->record(receipt);
}

}  // namespace nv::cloud
