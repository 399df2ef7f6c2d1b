#pragma once

// Fetches every file of one catalogue entry into its model folder: interrupted files resume,
// each file is checked against its catalogue size and SHA-256 before it takes its final name,
// progress is reported, a cancel flag stops it, and a failing file is tried up to five times.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "nv/asr/manifest.hpp"
#include "nv/asr/store.hpp"
#include "nv/core/clock.hpp"
#include "nv/core/error.hpp"

namespace nv::asr {

struct DownloadProgress {
    std::string model_id;
    // Sizes of the files already complete plus the bytes of the current file fetched so far.
    std::uint64_t bytes_done = 0;
    // Sum of the sizes of all the entry's files; the same in every report of one download.
    std::uint64_t bytes_total = 0;

    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// Called on the download's thread; it must return quickly.
using DownloadProgressFn = std::function<void(const DownloadProgress&)>;

// Where a file's content lies until it is verified: the target with its last extension
// replaced by "part" ("encoder.int8.onnx" -> "encoder.int8.part", "model" -> "model.part").
std::filesystem::path partial_path(const std::filesystem::path& target);

// One blocking call; the pauses between attempts and the request time limit run on `clock`.
// `cancel` is only read. Errors are Model errors.
core::CoreResult<void> download_model(const ModelStore& store, const ModelEntry& entry,
                                      const std::atomic<bool>& cancel, const DownloadProgressFn& progress,
                                      core::Clock& clock = core::Clock::system());

}  // namespace nv::asr
