// Download throughput: download_model of one 200 MB file from a loopback server (written to
// disk and hashed with SHA-256 while it arrives) against a plain `curl -o` of the same file from
// the same server. The two alternate for a few rounds and the fastest of each side counts,
// which keeps other work on the machine out of the comparison. Counters: MB/s of each side and
// "ratio" = download_model MB/s / curl MB/s (goal: at least 0.9). "hash_MBps" is the speed of
// hashing alone, to show whether hashing could be what limits the download.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "file_server.hpp"
#include "nv/asr/download.hpp"


namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 200u * 1000u * 1000u;

std::string content(std::size_t size) {
    std::string data(size, '\0');
    nv::bench::XorShift random(0x9E3779B97F4A7C15ull);
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint64_t word = random.next();
        std::memcpy(data.data() + at, &word, 8);
    }
    return data;
}

std::string sha256_hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

// Runs curl with an argument list (no shell); true when it exits with 0.
bool run_curl(const std::string& url, const fs::path& out) {
    return nv::testing::run_program({"curl", "-sS", "-o", out.string(), url}) == 0;
}

void DownloadOverCurl(benchmark::State& state) {
    const std::string data = content(kFileSize);
    nv::asr::testing::FileServer server;
    server.put("/model.bin", data);

    const fs::path root = fs::temp_directory_path() / ("nolvane-download-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    nv::asr::ModelEntry entry;
    entry.id = "bench";
    entry.size_mb = kFileSize / 1000000;
    entry.files = {{"model.bin", server.url("/model.bin"), sha256_hex(data), kFileSize}};
    const nv::asr::ModelStore store(root / "models");
    const fs::path target = root / "models/bench/model.bin";
    const fs::path curl_out = root / "curl.bin";

    bool ok = true;
    const auto ours = [&] {
        fs::remove(target);
        std::atomic<bool> cancel{false};
        ok = nv::asr::download_model(store, entry, cancel, [](const nv::asr::DownloadProgress&) {}).has_value() && ok;
    };
    const auto curl = [&] {
        fs::remove(curl_out);
        ok = run_curl(server.url("/model.bin"), curl_out) && ok;
    };
    const auto hash_only = [&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    };

    ours();
    curl();
    if (!ok || fs::file_size(target) != kFileSize || fs::file_size(curl_out) != kFileSize) {
        state.SkipWithError("a download of the benchmark file failed (is curl installed?)");
        fs::remove_all(root);
        return;
    }
    constexpr int kRounds = 5;
    double ours_s = 0;
    double curl_s = 0;
    double hash_s = 0;
    for (auto _ : state) {
        double total = 0;
        for (int round = 0; round < kRounds; ++round) {
            const double c = nv::bench::seconds(curl);
            const double o = nv::bench::seconds(ours);
            const double h = nv::bench::seconds(hash_only);
            curl_s = round == 0 ? c : std::min(curl_s, c);
            ours_s = round == 0 ? o : std::min(ours_s, o);
            hash_s = round == 0 ? h : std::min(hash_s, h);
            total += c + o;
        }
        state.SetIterationTime(total);
    }
    if (!ok) state.SkipWithError("a download of the benchmark file failed");
    const double mb = static_cast<double>(kFileSize) / 1e6;
    state.counters["curl_MBps"] = mb / curl_s;
    state.counters["download_MBps"] = mb / ours_s;
    state.counters["hash_MBps"] = mb / hash_s;
    state.counters["ratio"] = curl_s / ours_s;
    fs::remove_all(root);
}

BENCHMARK(DownloadOverCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
