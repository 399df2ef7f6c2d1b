#pragma once

// Fetches every file of one catalogue entry into its model folder: interrupted files resume,
// each file is checked against its catalogue size and SHA-256 before it takes its final name,
// progress is reported, a cancel flag stops it, and a failing file is tried up to five times,
// each retry reported.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "nv/asr/manifest.hpp"
#include "nv/asr/store.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/error.hpp"

namespace nv::asr {

// A failed attempt at a file that is made again once its pause is over.
struct DownloadRetry {
    int attempt = 0;           // the attempt that comes next, from 2
    int attempts = 0;          // how many are made at most
    bool unreachable = false;  // the failed attempt reached no server, as in DownloadFailure

    friend bool operator==(const DownloadRetry&, const DownloadRetry&) = default;
};

struct DownloadProgress {
    std::string model_id;
    // Sizes of the files already complete plus the bytes of the current file fetched so far.
    std::uint64_t bytes_done = 0;
    // Sum of the sizes of all the entry's files; the same in every report of one download.
    std::uint64_t bytes_total = 0;
    // Only in the report made when an attempt has failed and is to be made again.
    std::optional<DownloadRetry> retry = std::nullopt;

    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// Why a download ended without its model.
struct DownloadFailure {
    core::CoreError error;  // a Model error
    // No connection to a server could be made at all (its name did not resolve, nothing
    // answered, the connection timed out): most likely this computer is offline.
    bool unreachable = false;
};

// Called on the download's thread; it must return quickly.
using DownloadProgressFn = std::function<void(const DownloadProgress&)>;

// Where a file's content lies until it is verified: the target with its last extension
// replaced by "part" ("encoder.int8.onnx" -> "encoder.int8.part", "model" -> "model.part").
std::filesystem::path partial_path(const std::filesystem::path& target);

// One blocking call; the pauses between attempts and the request time limit run on `clock`.
// `cancel` is only read.
core::Result<void, DownloadFailure> download_model(const ModelStore& store, const ModelEntry& entry,
                                      const std::atomic<bool>& cancel, const DownloadProgressFn& progress,
                                      core::Clock& clock = core::Clock::system());

}  // namespace nv::asr
