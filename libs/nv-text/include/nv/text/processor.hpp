#pragma once

// The text pipeline behind a reader-writer lock, and its adapter for the worker's TextProcessor
// port. The shell keeps a second handle to the same lock and swaps in a rebuilt pipeline when
// the dictionary or the snippets change.

#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "nv/core/ports.hpp"
#include "nv/core/settings.hpp"
#include "nv/text/pipeline.hpp"

namespace nv::text {

class PipelineLock {
public:
    explicit PipelineLock(TextPipeline pipeline);

    // Runs the current pipeline under the read lock.
    std::string run(std::string_view text, const core::CleanupContext& context) const;

    // Puts a pipeline that is already built in place under the write lock, so the worker waits
    // only for the swap; a run in progress finishes with the old rules, freed after the lock.
    void replace(TextPipeline pipeline);

private:
    mutable std::shared_mutex mutex_;
    TextPipeline pipeline_;
};

class SharedTextProcessor final : public core::TextProcessor {
public:
    // Builds a pipeline and puts it behind a new lock.
    SharedTextProcessor(std::span<const core::DictionaryEntry> dictionary, std::span<const core::Snippet> snippets);

    std::string process(std::string_view text, const core::CleanupContext& context) override;

    // The lock this processor reads; the shell keeps it to replace the pipeline.
    const std::shared_ptr<PipelineLock>& lock() const noexcept { return lock_; }

private:
    std::shared_ptr<PipelineLock> lock_;
};

}  // namespace nv::text
