#pragma once

// The sherpa-onnx recogniser configs of each model kind, with the strings they point to.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include "nv/asr/manifest.hpp"
#include "nv/asr/sherpa_onnx.hpp"

namespace nv::asr {

// An offline recogniser config for the kinds Whisper, Moonshine, Transducer and Qwen3, with
// the files of the model's folder. An empty language leaves whisper to detect it.
class OfflineSetup {
public:
    OfflineSetup(ModelKind kind, const std::filesystem::path& folder, std::string_view language, std::int32_t threads);
    OfflineSetup(const OfflineSetup&) = delete;
    OfflineSetup& operator=(const OfflineSetup&) = delete;

    SherpaOnnxOfflineRecognizerConfig& config() noexcept { return config_; }
    const SherpaOnnxOfflineRecognizerConfig& config() const noexcept { return config_; }

private:
    const char* keep(std::string text);

    std::deque<std::string> strings_;  // a deque never moves its elements: the pointers hold
    SherpaOnnxOfflineRecognizerConfig config_{};
};

// The streaming transducer config of the kind Nemotron.
class OnlineSetup {
public:
    OnlineSetup(const std::filesystem::path& folder, std::int32_t threads);
    OnlineSetup(const OnlineSetup&) = delete;
    OnlineSetup& operator=(const OnlineSetup&) = delete;

    SherpaOnnxOnlineRecognizerConfig& config() noexcept { return config_; }
    const SherpaOnnxOnlineRecognizerConfig& config() const noexcept { return config_; }

private:
    const char* keep(std::string text);

    std::deque<std::string> strings_;
    SherpaOnnxOnlineRecognizerConfig config_{};
};

}  // namespace nv::asr
