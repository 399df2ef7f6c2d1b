// The on-device summary of a one-hour meeting (about 9,000 words) must stay well under the
// 50 ms that keep the summary button feeling instant. The baseline is one plain pass over the
// same words (lower-casing and counting them), measured in the same run.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bench_support.hpp"
#include "nv/brief/extractive.hpp"

namespace {

constexpr std::size_t kWords = 9'000;

// A meeting-like transcript: speaker turns of a few sentences, a mix of stop words and topic
// words, now and then a task or a deadline. A fixed seed makes every run summarise the same text.
std::string meeting_transcript(std::size_t words) {
    static constexpr std::array<std::string_view, 40> kCommon = {
        "the", "we", "and", "to", "of", "a", "that", "is", "it", "in", "for", "on", "this", "so",
        "just", "with", "they", "have", "but", "be", "think", "about", "really", "maybe", "right",
        "know", "going", "there", "some", "more", "can", "get", "what", "also", "okay", "well",
        "still", "because", "like", "then"};
    static constexpr std::array<std::string_view, 48> kTopic = {
        "budget", "release", "timeline", "customers", "dashboard", "migration", "database",
        "latency", "onboarding", "pricing", "contract", "vendor", "roadmap", "feature", "testing",
        "design", "marketing", "campaign", "launch", "metrics", "revenue", "hiring", "support",
        "tickets", "backlog", "sprint", "deployment", "security", "audit", "invoice", "forecast",
        "quarter", "partners", "feedback", "survey", "mobile", "desktop", "servers", "storage",
        "pipeline", "analytics", "review", "documentation", "training", "workshop", "strategy",
        "priority", "deadline"};
    static constexpr std::array<std::string_view, 6> kTasks = {
        "Ana will send the updated numbers", "we need to review the contract again",
        "please check the vendor invoice", "let's schedule a follow up",
        "Ben is going to fix the dashboard", "someone should update the roadmap"};
    static constexpr std::array<std::string_view, 4> kWhen = {"by Friday", "by end of the week",
                                                              "tomorrow", "next month"};

    nv::bench::XorShift random(0x2545F4914F6CDD1DULL);
    const auto next = [&random](std::size_t bound) { return random.below(bound); };

    std::string out;
    std::size_t count = 0;
    std::size_t sentence = 0;
    while (count < words) {
        std::string line;
        if (sentence % 9 == 4) {
            line = std::string(kTasks[next(kTasks.size())]) + " " + std::string(kWhen[next(kWhen.size())]);
            count += 8;
        } else {
            const std::size_t length = 8 + next(12);
            for (std::size_t i = 0; i < length; ++i) {
                if (i > 0) line += ' ';
                line += next(3) == 0 ? kTopic[next(kTopic.size())] : kCommon[next(kCommon.size())];
            }
            count += length;
            line[0] = static_cast<char>(line[0] - 'a' + 'A');
        }
        out += line;
        out += next(6) == 0 ? "?" : ".";
        out += ++sentence % 4 == 0 ? "\n" : " ";
    }
    return out;
}

// One pass that every summary needs at least: each word lower-cased and counted.
std::size_t baseline_pass(std::string_view text) {
    std::unordered_map<std::string, std::size_t> counts;
    std::string word;
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'') {
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (!word.empty()) {
            ++counts[word];
            word.clear();
        }
    }
    return counts.size();
}

template <class Body>
double seconds_per_call(Body&& body, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_ExtractiveSummaryOfOneHour(benchmark::State& state) {
    const std::string transcript = meeting_transcript(kWords);
    const double baseline =
        seconds_per_call([&] { benchmark::DoNotOptimize(baseline_pass(transcript)); }, 50);

    double total = 0.0;
    for (auto _ : state) {
        total += seconds_per_call(
            [&] { benchmark::DoNotOptimize(nv::brief::extractive::summarize(transcript)); }, 1);
    }
    const double per_call = total / static_cast<double>(state.iterations());
    state.counters["words"] = static_cast<double>(kWords);
    state.counters["summary_ms"] = per_call * 1e3;
    state.counters["goal_ms"] = 50.0;
    state.counters["baseline_ms"] = baseline * 1e3;
    state.counters["x_baseline"] = per_call / baseline;
}
BENCHMARK(BM_ExtractiveSummaryOfOneHour)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
