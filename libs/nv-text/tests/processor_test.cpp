#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nv/text/processor.hpp"

namespace nv::text {
namespace {

using core::CleanupContext;
using core::DictionaryEntry;

const CleanupContext kEnglish{std::string("en"), core::CleanupOptions{}};

TEST(SharedTextProcessor, RunsTheCurrentPipelineThroughThePort) {
    const std::vector<DictionaryEntry> jayson{{"jason", "Jayson"}};
    const std::vector<DictionaryEntry> jase{{"jason", "Jase"}};
    SharedTextProcessor processor(jayson, {});
    core::TextProcessor& port = processor;
    EXPECT_EQ(port.process("hi jason um", kEnglish), "Hi Jayson");

    // The shell's handle is the same lock: what it puts there is what the next call uses.
    const std::shared_ptr<PipelineLock> shell = processor.lock();
    shell->replace(TextPipeline(jase, {}));
    EXPECT_EQ(port.process("hi jason", kEnglish), "Hi Jase");
    shell->replace(TextPipeline({}, {}));
    EXPECT_EQ(port.process("hi jason", kEnglish), "Hi jason");
}

TEST(SharedTextProcessor, ReadersSeeWholePipelinesWhileTheyAreSwapped) {
    const std::vector<DictionaryEntry> first{{"alpha", "one"}, {"beta", "two"}};
    const std::vector<DictionaryEntry> second{{"alpha", "three"}, {"beta", "four"}};
    SharedTextProcessor processor(first, {});
    const std::shared_ptr<PipelineLock> shell = processor.lock();

    std::atomic<bool> done{false};
    std::vector<std::string> seen;
    std::thread worker([&] {
        for (int i = 0; i < 2'000; ++i) seen.push_back(processor.process("alpha beta", kEnglish));
        done = true;
    });
    for (int i = 0; !done.load(); ++i) shell->replace(TextPipeline(i % 2 == 0 ? second : first, {}));
    worker.join();

    ASSERT_FALSE(seen.empty());
    for (const std::string& text : seen) EXPECT_TRUE(text == "One two" || text == "Three four") << text;
}

}  // namespace
}  // namespace nv::text
