#include "nv/asr/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "nv/core/http.hpp"
#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"

namespace nv::asr {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "nv_asr::download";
constexpr std::size_t kChunk = 65536;
constexpr std::uint64_t kReportStep = 262144;
constexpr int kAttempts = 5;
constexpr auto kPauseStep = 2s;
constexpr auto kConnectLimit = 15s;
constexpr auto kRequestLimit = 3600s;
constexpr long kMaxRedirects = 10;

std::string os_error(int code) { return std::system_category().message(code); }

// A catalogue name may name sub-folders, but nothing outside the model's folder.
bool leaves_folder(std::string_view name) {
    const fs::path path{std::string(name)};
    if (path.has_root_path()) return true;
    for (const fs::path& part : path) {
        if (part == "..") return true;
    }
    return false;
}

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) {
        ok_ = context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
    }

    void update(const void* data, std::size_t size) {
        if (ok_) ok_ = EVP_DigestUpdate(context_.get(), data, size) == 1;
    }

    // 64 lower-case hexadecimal digits; empty (matching no catalogue digest) when OpenSSL failed.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
        ok_ = false;
        constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        text.reserve(2 * length);
        for (unsigned int i = 0; i < length; ++i) {
            text += kHex[digest[i] >> 4];
            text += kHex[digest[i] & 0xF];
        }
        return text;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
    bool ok_ = false;
};

// Hashes on a thread of its own while the download thread receives and writes: SHA-256 alone
// runs at about the speed of a fast connection, so on one thread it would nearly halve the
// throughput. Chunks pass through a small ring of chunk-sized slots.
class HashPipe {
public:
    explicit HashPipe(Sha256& sha) : sha_(sha), ring_(std::make_unique<char[]>(kSlots * kChunk)) {
        auto started = core::spawn_thread("nv-model-hash", [this] { run(); });
        if (started) thread_ = std::move(started).value();
    }
    HashPipe(const HashPipe&) = delete;
    HashPipe& operator=(const HashPipe&) = delete;
    ~HashPipe() { finish(); }

    void push(const char* data, std::size_t size) {
        // Without a thread of its own, the pipe hashes in place.
        if (!thread_.joinable()) {
            sha_.update(data, size);
            return;
        }
        while (size > 0) {
            const std::size_t part = std::min(size, kChunk);
            std::unique_lock lock(mutex_);
            freed_.wait(lock, [this] { return filled_count_ - hashed_count_ < kSlots; });
            const std::size_t slot = filled_count_ % kSlots;
            lock.unlock();
            std::memcpy(ring_.get() + slot * kChunk, data, part);
            sizes_[slot] = part;
            lock.lock();
            ++filled_count_;
            lock.unlock();
            filled_.notify_one();
            data += part;
            size -= part;
        }
    }

    // Returns once every pushed byte is in the digest.
    void finish() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        filled_.notify_one();
        thread_.join();
    }

private:
    static constexpr std::size_t kSlots = 16;

    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            filled_.wait(lock, [this] { return hashed_count_ < filled_count_ || closed_; });
            if (hashed_count_ == filled_count_) return;
            const std::size_t slot = hashed_count_ % kSlots;
            lock.unlock();
            sha_.update(ring_.get() + slot * kChunk, sizes_[slot]);
            lock.lock();
            ++hashed_count_;
            lock.unlock();
            freed_.notify_one();
        }
    }

    Sha256& sha_;
    std::unique_ptr<char[]> ring_;
    std::array<std::size_t, kSlots> sizes_{};
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable freed_;
    std::uint64_t filled_count_ = 0;
    std::uint64_t hashed_count_ = 0;
    bool closed_ = false;
    std::thread thread_;
};

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle& operator=(FileHandle&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

// Feeds a whole file to the hasher through one chunk-sized buffer; the error is the system's text.
core::Result<void, std::string> hash_file(const fs::path& path, Sha256& sha) {
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return core::fail(os_error(errno));
    auto buffer = std::make_unique<char[]>(kChunk);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.get(), kChunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return core::fail(os_error(errno));
        }
        if (got == 0) return {};
        sha.update(buffer.get(), static_cast<std::size_t>(got));
    }
}

core::Result<void, std::string> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return core::fail(os_error(errno));
        }
        if (put == 0) return core::fail(std::string("failed to write whole buffer"));
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

void warn_size_only(const std::string& model, const ModelFile& file) {
    core::log(core::Level::Warn, kLogTarget, "model file has no digest; checked by its size only",
              {{"model", model}, {"file", file.name}});
}

// ---- the HTTP client ------------------------------------------------------------------------

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDelete {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDelete>;

// One client per download, reused for every file and attempt. Only HTTP and HTTPS are spoken,
// also after a redirect; proxies come from the environment, as libcurl reads it by default.
CurlHandle http_client() {
    init_curl_once();
    CurlHandle handle(curl_easy_init());
    if (!handle) return handle;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Nolvane-model-downloader");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kConnectLimit).count()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A proxy's CONNECT answer is not the server's answer.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    return handle;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i]) return false;
    }
    return true;
}

// A Location header with a value: libcurl follows such an answer instead of delivering it.
bool is_location(std::string_view line) {
    if (!starts_with_nocase(line, "location:")) return false;
    line.remove_prefix(9);
    return line.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// ---- one file ---------------------------------------------------------------------------------

enum class Outcome { Success, Refused, Cancelled, Failed };

struct AttemptResult {
    Outcome outcome;
    std::string error;         // for Failed
    bool unreachable = false;  // for Failed: no server was reached
};

AttemptResult failed(std::string error) { return {Outcome::Failed, std::move(error)}; }

// What libcurl says when no connection could be made at all, before anything was sent.
bool reached_no_server(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:  // only the connection has a time limit of libcurl's own
            return true;
        default:
            return false;
    }
}

struct Shared {
    const std::string& model_id;
    std::uint64_t bytes_total;
    const std::atomic<bool>& cancel;
    const DownloadProgressFn& progress;
    core::Clock& clock;
    CURL* client;
};

void report(const Shared& shared, std::uint64_t bytes_done, std::optional<DownloadRetry> retry = std::nullopt) {
    // The callback must not fail; if it throws anyway, the download goes on.
    try {
        shared.progress(DownloadProgress{shared.model_id, bytes_done, shared.bytes_total, retry});
    } catch (...) {
    }
}

class FileFetch {
public:
    FileFetch(const Shared& shared, const ModelFile& file, fs::path partial, std::uint64_t completed)
        : shared_(shared), file_(file), partial_(std::move(partial)), completed_(completed) {}

    AttemptResult attempt() {
        Sha256 sha;
        std::uint64_t offset = 0;
        std::error_code error;
        const std::uint64_t length = fs::file_size(partial_, error);
        if (!error) {
            if (length <= file_.size) {
                if (auto read = hash_file(partial_, sha); !read) {
                    return failed("cannot read partial file: " + read.error());
                }
                offset = length;
            } else {
                fs::remove(partial_, error);
            }
        }
        set_count(offset);
        // A partial file that already holds the whole file (a cancel after its last chunk, a
        // failed rename) needs no request: a range past the end would only be refused.
        if (offset > 0 && offset == file_.size) return verdict(sha);
        return request(sha, offset);
    }

    // Says that the failed attempt is made again, with the bytes the file has so far. The first
    // bytes that come in after it are reported at once, so that the retry is not told on.
    void report_retry(const DownloadRetry& retry) {
        report(shared_, completed_ + count_, retry);
        retry_told_ = true;
    }

private:
    struct Transfer {
        Transfer(Sha256& sha, std::uint64_t start) : hasher(sha), offset(start) {}

        HashPipe hasher;
        std::uint64_t offset;
        std::uint64_t received = 0;
        bool started = false;  // the final answer's headers are in; its body follows
        bool location = false;
        FileHandle out;
        std::optional<AttemptResult> stop;  // why a callback ended the transfer
        core::Clock::time_point deadline;
    };

    AttemptResult request(Sha256& sha, std::uint64_t offset) {
        Transfer transfer(sha, offset);
        transfer_ = &transfer;
        CURL* h = shared_.client;
        char error_text[CURL_ERROR_SIZE] = {};
        const std::string range = std::to_string(offset) + "-";
        curl_easy_setopt(h, CURLOPT_URL, file_.url.c_str());
        // libcurl writes "Range: bytes={offset}-" and keeps it across redirects.
        curl_easy_setopt(h, CURLOPT_RANGE, offset > 0 ? range.c_str() : nullptr);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &FileFetch::header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &FileFetch::body_chunk);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &FileFetch::tick);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        transfer.deadline = shared_.clock.now() + kRequestLimit;

        const CURLcode code = curl_easy_perform(h);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        transfer_ = nullptr;
        transfer.out = FileHandle();
        transfer.hasher.finish();

        if (transfer.stop) return std::move(*transfer.stop);
        if (code != CURLE_OK) {
            const std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
            AttemptResult result = failed((transfer.started ? "download interrupted: " : "download failed: ") + detail);
            result.unreachable = !transfer.started && reached_no_server(code);
            return result;
        }
        if (!transfer.started) {
            // An answer that libcurl took as final although it looked like a redirect.
            long status = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            if (!begin_body(transfer, status)) return std::move(*transfer.stop);
        }
        if (offset + transfer.received < file_.size) return failed(file_.name + " ended early");
        return verdict(sha);
    }

    // The whole file is in: it passes on its digest, or on its size where the catalogue has none.
    AttemptResult verdict(Sha256& sha) {
        if (file_.sha256.empty()) {
            warn_size_only(shared_.model_id, file_);
            return {Outcome::Success, {}};
        }
        return {sha.hex() == file_.sha256 ? Outcome::Success : Outcome::Refused, {}};
    }

    bool end_transfer(Transfer& transfer, AttemptResult why) {
        transfer.stop = std::move(why);
        return false;
    }

    // The final answer has arrived: check its status, open the partial file, look at the flag.
    bool begin_body(Transfer& transfer, long status) {
        transfer.started = true;
        if (status >= 400) return end_transfer(transfer, failed("download failed: " + core::http_status_text(status)));
        if (transfer.offset > 0 && status != 206) {
            std::error_code ignored;
            fs::remove(partial_, ignored);
            return end_transfer(transfer, failed("server does not support resume"));
        }
        transfer.out = FileHandle(::open(partial_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        if (transfer.out.get() < 0) return end_transfer(transfer, failed("cannot write file: " + os_error(errno)));
        if (shared_.cancel.load()) return end_transfer(transfer, {Outcome::Cancelled, {}});
        return true;
    }

    bool take_chunk(Transfer& transfer, const char* data, std::size_t size) {
        // Bytes past the catalogue size can never verify; stop before they fill the disk.
        if (size > file_.size - transfer.offset - transfer.received) {
            return end_transfer(transfer, {Outcome::Refused, {}});
        }
        transfer.hasher.push(data, size);
        if (auto written = write_all(transfer.out.get(), data, size); !written) {
            return end_transfer(transfer, failed("cannot write file: " + written.error()));
        }
        transfer.received += size;
        add_count(size);
        if (shared_.cancel.load()) return end_transfer(transfer, {Outcome::Cancelled, {}});
        return true;
    }

    static std::size_t header_line(char* data, std::size_t size, std::size_t count, void* self) noexcept {
        auto& fetch = *static_cast<FileFetch*>(self);
        Transfer& transfer = *fetch.transfer_;
        const std::size_t length = size * count;
        // Trailers after a chunked body come here too.
        if (transfer.started) return length;
        const std::string_view line(data, length);
        if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(fetch.shared_.client, CURLINFO_RESPONSE_CODE, &status);
            const bool interim = status < 200;
            const bool redirect = status >= 300 && status < 400 && transfer.location;
            transfer.location = false;
            if (interim || redirect) return length;
            try {
                return fetch.begin_body(transfer, status) ? length : 0;
            } catch (...) {
                return 0;
            }
        }
        if (is_location(line)) transfer.location = true;
        return length;
    }

    static std::size_t body_chunk(char* data, std::size_t size, std::size_t count, void* self) noexcept {
        auto& fetch = *static_cast<FileFetch*>(self);
        const std::size_t length = size * count;
        try {
            return fetch.take_chunk(*fetch.transfer_, data, length) ? length : 0;
        } catch (...) {
            return 0;
        }
    }

    // The request time limit runs on the injected clock, which libcurl's own limits cannot. A
    // cancel is seen here too, so that a server that sends nothing cannot hold it up.
    static int tick(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
        auto& fetch = *static_cast<FileFetch*>(self);
        Transfer& transfer = *fetch.transfer_;
        if (fetch.shared_.cancel.load()) {
            try {
                fetch.end_transfer(transfer, {Outcome::Cancelled, {}});
            } catch (...) {
            }
            return 1;
        }
        if (fetch.shared_.clock.now() <= transfer.deadline) return 0;
        try {
            const std::string detail = "no complete answer within " +
                                       std::to_string(std::chrono::seconds(kRequestLimit).count()) + " s";
            fetch.end_transfer(transfer,
                               failed((transfer.started ? "download interrupted: " : "download failed: ") + detail));
        } catch (...) {
        }
        return 1;
    }

    void set_count(std::uint64_t count) {
        if (count == 0) {
            count_ = 0;
            mark_ = 0;
            return;
        }
        const bool raised = count > count_;
        count_ = count;
        if (raised) maybe_report();
    }

    void add_count(std::uint64_t size) {
        count_ += size;
        maybe_report();
    }

    void maybe_report() {
        if (!retry_told_ && count_ < mark_ + kReportStep && count_ != file_.size) return;
        retry_told_ = false;
        mark_ = count_;
        report(shared_, completed_ + count_);
    }

    const Shared& shared_;
    const ModelFile& file_;
    const fs::path partial_;
    const std::uint64_t completed_;
    std::uint64_t count_ = 0;  // bytes of this file in its partial file, as counted for progress
    std::uint64_t mark_ = 0;   // the count at the last report
    bool retry_told_ = false;  // the last report told a retry
    Transfer* transfer_ = nullptr;
};

// A target of exactly the catalogue size whose digest matches (or that has no digest to match).
bool already_complete(const std::string& model_id, const fs::path& target, const ModelFile& file) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != file.size) {
        return false;
    }
    if (file.sha256.empty()) {
        warn_size_only(model_id, file);
        return true;
    }
    Sha256 sha;
    return hash_file(target, sha) && sha.hex() == file.sha256;
}

}  // namespace

fs::path partial_path(const fs::path& target) {
    fs::path partial = target;
    partial.replace_extension("part");
    return partial;
}

core::Result<void, DownloadFailure> download_model(const ModelStore& store, const ModelEntry& entry,
                                                   const std::atomic<bool>& cancel, const DownloadProgressFn& progress,
                                                   core::Clock& clock) {
    const auto model_error = [](std::string message, bool unreachable = false) {
        return core::fail(DownloadFailure{core::CoreError::model(std::move(message)), unreachable});
    };

    for (const ModelFile& file : entry.files) {
        if (leaves_folder(file.name)) {
            return model_error("cannot create model folder: the file name " + core::quote(file.name) +
                               " leads outside the model's folder");
        }
    }
    const fs::path folder = store.model_dir(entry.id);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return model_error("cannot create model folder: " + error.message());

    const CurlHandle client = http_client();
    if (!client) return model_error("download failed: the HTTP client could not be started");
    std::uint64_t bytes_total = 0;
    for (const ModelFile& file : entry.files) bytes_total += file.size;
    core::log(core::Level::Info, kLogTarget, "downloading model", {{"model", entry.id}, {"mb", entry.size_mb}});
    const Shared shared{entry.id, bytes_total, cancel, progress, clock, client.get()};

    std::uint64_t completed = 0;
    for (const ModelFile& file : entry.files) {
        const fs::path target = folder / file.name;
        fs::create_directories(target.parent_path(), error);
        if (error) return model_error("cannot create model folder: " + error.message());

        if (already_complete(entry.id, target, file)) {
            report(shared, completed + file.size);
            completed += file.size;
            continue;
        }

        const fs::path partial = partial_path(target);
        FileFetch fetch(shared, file, partial, completed);
        AttemptResult result = fetch.attempt();
        for (int attempt = 1; result.outcome == Outcome::Failed; ++attempt) {
            core::log(core::Level::Warn, kLogTarget, "download attempt failed",
                      {{"file", file.name}, {"attempt", attempt}, {"error", result.error}});
            // No pause after the last attempt: nothing follows it.
            if (attempt == kAttempts) return model_error(std::move(result.error), result.unreachable);
            fetch.report_retry(DownloadRetry{attempt + 1, kAttempts, result.unreachable});
            clock.sleep_for(kPauseStep * attempt);
            if (cancel.load()) return model_error("download cancelled");
            result = fetch.attempt();
        }

        if (result.outcome == Outcome::Refused) {
            fs::remove(partial, error);
            return model_error(file.name + " failed its integrity check");
        }
        if (result.outcome == Outcome::Cancelled) return model_error("download cancelled");
        fs::rename(partial, target, error);
        if (error) return model_error("cannot finish file: " + error.message());
        completed += file.size;
    }
    return {};
}

}  // namespace nv::asr
