/*
 * Exercises SharedTextProcessor, which processes text with whatever pipeline its shared lock
 * currently holds. One side calls process, the other swaps pipelines through the handle from
 * lock(), and the tests check that a swap is seen by the next call and never half seen by a
 * concurrent one. The last test takes its input from the README, so editing that text can make it
 * fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "nv/testing/testing.hpp"
#include "nv/text/processor.hpp"

namespace nv::text {
namespace {

using core::CleanupContext;
using core::DictionaryEntry;

const CleanupContext kEnglish{std::string("en"), core::CleanupOptions{}};

TEST(SharedTextProcessor, RunsTheCurrentPipelineThroughThePort) {
    // The same key with two replacements makes the output tell which pipeline ran.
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
    // Only the worker touches `seen` until join() returns, so the vector needs no lock of its own;
    // `done` is the one variable both threads use at the same time, hence atomic.
    std::thread worker([&] {
        for (int i = 0; i < 2'000; ++i) seen.push_back(processor.process("alpha beta", kEnglish));
        done = true;
    });
    // Swaps for as long as the worker runs. Even rounds install `second`, so the very first swap
    // already changes the result.
    for (int i = 0; !done.load(); ++i) shell->replace(TextPipeline(i % 2 == 0 ? second : first, {}));
    worker.join();

    ASSERT_FALSE(seen.empty());
    // A mix such as "One four" would mean that a call used rules from both pipelines.
    for (const std::string& text : seen) EXPECT_TRUE(text == "One two" || text == "Three four") << text;
}

TEST(SharedTextProcessor, EveryPhraseTheReadmeTellsUsersToSayActs) {
    const std::string readme = nv::testing::read_file(std::string(NV_SOURCE_DIR) + "/README.md");
    const auto section = readme.find("## Your first dictation");
    ASSERT_NE(section, std::string::npos);
    const auto say = readme.find("Say \"", section);
    const auto end = readme.find("sentence.", say);
    ASSERT_NE(say, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The quoted phrases of the sentence, with the README's line breaks read as blanks.
    std::vector<std::string> phrases;
    // `open` jumps to the closing quote at the end of each round, so the next search finds the
    // following opening quote. When no quote is left, npos exceeds `end` and the loop stops.
    for (auto open = readme.find('"', say); open < end; open = readme.find('"', open + 1)) {
        const auto close = readme.find('"', open + 1);
        std::string phrase = readme.substr(open + 1, close - open - 1);
        std::replace(phrase.begin(), phrase.end(), '\n', ' ');
        phrases.push_back(phrase);
        open = close;
    }
    ASSERT_FALSE(phrases.empty());

    SharedTextProcessor processor({}, {});
    for (const std::string& phrase : phrases) {
        const std::string out = processor.process("we met " + phrase + ". and then left", kEnglish);
        // Lower-casing is needed because a phrase left as words may have gained a capital, and
        // "Scratch that" would slip past the search.
        std::string lower = out;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find(phrase), std::string::npos) << '"' << phrase << "\" stays as words: " << out;
    }
}

}  // namespace
}  // namespace nv::text
