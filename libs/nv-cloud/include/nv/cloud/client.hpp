#pragma once

// The client of the OpenAI-compatible online service: speech to text, chat, the connection test
// and a reachability probe. Every HTTP call leaves a privacy receipt with the receipt sink.
//
// The client is a plain value: it holds no lock and no mutable state, so copies may be used on
// any thread at once. Each operation blocks the calling thread until the answer is read or the
// request has failed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nv/cloud/text_generator.hpp"
#include "nv/core/error.hpp"
#include "nv/core/receipt.hpp"

namespace nv::cloud {

// The largest answer body read from the service.
inline constexpr std::size_t kMaxAnswerBytes = 10 * 1024 * 1024;

// Where the service lives, as far as receipts and the probe need it.
struct ServiceAddress {
    std::string destination;  // the authority without any user part, as the receipt shows it
    std::string host;
    std::uint16_t port = 443;

    friend bool operator==(const ServiceAddress&, const ServiceAddress&) = default;
};

// "https://" gives port 443, "http://" port 80, anything else is taken as HTTPS (port 443).
ServiceAddress parse_service_address(std::string_view base_url);

// 16-bit PCM mono WAV at 16 kHz, header and samples, as a speech request carries it.
std::string encode_wav(std::span<const float> samples);

// Overall limits of one call: connecting, sending, waiting and reading the answer.
struct TimeLimits {
    std::chrono::milliseconds transcribe{12'000};
    std::chrono::milliseconds chat{120'000};
    std::chrono::milliseconds check{10'000};
};

class CloudClient final : public TextGenerator {
public:
    CloudClient(std::string base_url, std::string api_key, std::string asr_model, std::string llm_model,
                std::shared_ptr<core::ReceiptSink> receipts = nullptr, TimeLimits limits = {});

    // Recognises a clip (mono float samples at 16 kHz); the text comes back exactly as the
    // service wrote it. An empty language sends no hint; hints become a spelling prompt.
    core::CoreResult<std::string> transcribe(std::span<const float> samples,
                                             const std::optional<std::string>& language,
                                             const std::vector<std::string>& hints) const;
    core::CoreResult<std::string> chat(std::string_view system, std::string_view user,
                                       std::uint64_t max_tokens) const;
    // The connection test: the model list must answer with a success status.
    core::CoreResult<void> check() const;
    // A TCP connection to the service's host and port, without HTTP and without a receipt.
    bool is_reachable() const;

    core::CoreResult<std::string> generate(std::string_view system, std::string_view user,
                                           std::uint64_t max_tokens) override;

    const std::string& base_url() const noexcept { return base_url_; }
    const std::string& asr_model() const noexcept { return asr_model_; }
    const std::string& llm_model() const noexcept { return llm_model_; }
    const std::shared_ptr<core::ReceiptSink>& receipts() const noexcept { return receipts_; }

private:
    void record_receipt(core::ReceiptKind kind, std::uint64_t bytes, std::vector<std::string> details,
                        bool ok) const;

    std::string base_url_;
    std::string api_key_;  // never logged, never in a receipt or an error text
    std::string asr_model_;
    std::string llm_model_;
    std::shared_ptr<core::ReceiptSink> receipts_;
    TimeLimits limits_;
};

}  // namespace nv::cloud
