// One finished dictation is cleaned on the worker thread between the end of speech and the
// insertion, so a long one (1,000 words, with a full dictionary of 200 entries and 50 snippets)
// must take at most 1 ms. The baseline is a plain copy of the same text, measured in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "nv/text/pipeline.hpp"

namespace {

constexpr std::size_t kWords = 1'000;
constexpr std::size_t kDictionary = 200;
constexpr std::size_t kSnippets = 50;

constexpr std::array<std::string_view, 12> kSyllables = {"ka", "lo", "mi", "ne", "ru", "sa",
                                                         "ti", "vo", "ze", "pa", "dor", "fen"};

// A made-up word per number, so that every key is distinct and none is an everyday word.
std::string pseudo_word(std::size_t n) {
    std::string word;
    for (int i = 0; i < 3; ++i) {
        word += kSyllables[n % kSyllables.size()];
        n /= kSyllables.size();
    }
    word += 'x';
    return word;
}

std::vector<nv::core::DictionaryEntry> dictionary() {
    std::vector<nv::core::DictionaryEntry> entries;
    for (std::size_t i = 0; i < kDictionary; ++i) {
        std::string heard = pseudo_word(i);
        if (i % 3 == 0) heard.append(" ").append(pseudo_word(i + 1000));
        std::string written = heard;
        written[0] = static_cast<char>(written[0] - 'a' + 'A');
        written.append("™");
        entries.push_back({heard, written});
    }
    return entries;
}

std::vector<nv::core::Snippet> snippets() {
    std::vector<nv::core::Snippet> entries;
    for (std::size_t i = 0; i < kSnippets; ++i) {
        std::string trigger = "insert ";
        trigger.append(pseudo_word(i + 500)).append(" block");
        std::string body = "Kind regards,\nSam Example\n";
        body.append(std::to_string(i)).append(" Main Street");
        entries.push_back({trigger, body});
    }
    return entries;
}

// Dictation as a recogniser writes it: lower case, fillers, spoken punctuation, now and then a
// dictionary phrase or a snippet trigger. A fixed seed makes every run clean the same text.
std::string dictation(const std::vector<nv::core::DictionaryEntry>& entries,
                      const std::vector<nv::core::Snippet>& triggers) {
    static constexpr std::array<std::string_view, 32> kCommon = {
        "the", "we", "and", "to", "of", "a", "that", "is", "it", "in", "for", "on", "this", "so",
        "just", "with", "they", "have", "but", "be", "think", "about", "really", "i", "right",
        "know", "going", "there", "report", "meeting", "café", "tomorrow"};
    static constexpr std::array<std::string_view, 5> kSpoken = {"full stop", "comma", "question mark",
                                                                "new line", "new paragraph"};
    static constexpr std::array<std::string_view, 4> kFillers = {"um", "uh,", "hmm", "er"};

    nv::bench::XorShift random(0x9E3779B97F4A7C15ULL);
    const auto next = [&random](std::size_t bound) { return random.below(bound); };

    std::string out;
    for (std::size_t word = 0; word < kWords; ++word) {
        if (!out.empty()) out += ' ';
        if (word % 97 == 50) {
            out += triggers[next(triggers.size())].trigger;
        } else if (word % 23 == 11) {
            out += entries[next(entries.size())].heard;
        } else if (word % 29 == 7) {
            out += kFillers[next(kFillers.size())];
        } else if (word % 13 == 12) {
            out += kSpoken[next(kSpoken.size())];
        } else {
            out += kCommon[next(kCommon.size())];
        }
    }
    out.append(" full stop");
    return out;
}

template <class Body>
double seconds_per_call(Body&& body, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_CleanLongDictation(benchmark::State& state) {
    const auto entries = dictionary();
    const auto triggers = snippets();
    const nv::text::TextPipeline pipeline(entries, triggers);
    const std::string text = dictation(entries, triggers);
    const nv::core::CleanupContext context{std::string("en"), nv::core::CleanupOptions{}};

    // A copy is too quick to time alone: each baseline sample times a batch.
    std::vector<double> copies;
    for (int i = 0; i < 201; ++i) {
        copies.push_back(seconds_per_call([&] { benchmark::DoNotOptimize(std::string(text)); }, 100));
    }
    const double copy = nv::bench::median(copies);

    std::vector<double> runs;
    for (auto _ : state) {
        const double seconds = seconds_per_call([&] { benchmark::DoNotOptimize(pipeline.run(text, context)); }, 1);
        state.SetIterationTime(seconds);
        runs.push_back(seconds);
    }
    const double clean = nv::bench::median(runs);
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["median_us"] = clean * 1e6;
    state.counters["goal_us"] = 1'000.0;
    state.counters["copy_us"] = copy * 1e6;
    state.counters["x_copy"] = clean / copy;
}
BENCHMARK(BM_CleanLongDictation)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
