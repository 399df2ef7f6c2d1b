/*
 * Guards one pipeline so that several runs can share it while a replacement waits for them to
 * finish. The processor holds the lock object through a shared pointer, so a pipeline put in
 * through another handle serves its next call.
 */
#include "nv/text/processor.hpp"

#include <mutex>
#include <utility>

namespace nv::text {

PipelineLock::PipelineLock(TextPipeline pipeline) : pipeline_(std::move(pipeline)) {}

std::string PipelineLock::run(std::string_view text, const core::CleanupContext& context) const {
    // Held until the run returns, since the run reads the rules inside pipeline_.
    const std::shared_lock lock(mutex_);
    return pipeline_.run(text, context);
}

void PipelineLock::replace(TextPipeline pipeline) {
    {
        const std::unique_lock lock(mutex_);
        std::swap(pipeline_, pipeline);
    }
    // `pipeline` now holds the old rules; they are freed here, outside the lock.
}

SharedTextProcessor::SharedTextProcessor(std::span<const core::DictionaryEntry> dictionary,
                                         std::span<const core::Snippet> snippets)
    : lock_(std::make_shared<PipelineLock>(TextPipeline(dictionary, snippets))) {}

std::string SharedTextProcessor::process(std::string_view text, const core::CleanupContext& context) {
    return lock_->run(text, context);
}

}  // namespace nv::text
