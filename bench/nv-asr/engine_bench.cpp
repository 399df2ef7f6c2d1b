// What the engine adds to a whisper.cpp transcription: SherpaEngine::transcribe of jfk.wav with
// the loaded test model, against a direct whisper.cpp call with the same parameters on its
// own context and state. After one unmeasured warm-up of each, the two alternate for a few
// rounds and the fastest time of each side counts, which keeps other work on the machine out
// of the comparison. The counter "ratio" is engine time / direct time (goal: at most 1.02).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <whisper.h>

#include "nv/asr/engine.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kShared = NV_SHARED_DIR;

// 16-bit PCM mono WAV samples in [-1, 1]; empty when the file is not that.
std::vector<float> read_pcm16(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> samples;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return samples;
    }
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            samples.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                std::int16_t value = 0;
                std::memcpy(&value, bytes.data() + at + 8 + 2 * i, 2);
                samples[i] = static_cast<float>(value) / 32768.0f;
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The parameters the engine uses for a whisper.cpp model with the language "en".
whisper_full_params direct_params(int threads) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = 1;
    params.n_threads = threads;
    params.translate = false;
    params.no_context = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    params.language = "en";
    return params;
}

template <class F>
double seconds(F run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void EngineOverWhisperCpp(benchmark::State& state) {
    const fs::path model = kShared / "models/for-tests-ggml-tiny.en.bin";
    const std::vector<float> speech = read_pcm16(kShared / "models/jfk.wav");
    if (!fs::exists(model) || speech.empty()) {
        state.SkipWithError("shared test data not found: ../shared/models");
        return;
    }
    const fs::path root = fs::temp_directory_path() / ("nolvane-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "tiny");
    fs::copy_file(model, root / "tiny/ggml-tiny.en.bin", fs::copy_options::overwrite_existing);

    nv::asr::ModelEntry entry;
    entry.id = "tiny";
    entry.name = "Tiny";
    entry.kind = nv::asr::ModelKind::WhisperGgml;
    entry.files = {{"ggml-tiny.en.bin", "https://example.invalid", "", fs::file_size(model)}};
    nv::asr::SherpaEngine engine(nv::asr::ModelStore(root), nv::asr::Catalog({entry}));
    const nv::core::TranscribeOptions options{"tiny", std::nullopt};
    // Loading routes whisper.cpp's log for the whole process, so both sides log alike.
    if (!engine.prepare(options)) {
        state.SkipWithError("the engine could not load the test model");
        return;
    }

    whisper_context_params context_params = whisper_context_default_params();
    context_params.flash_attn = false;
    whisper_context* context = whisper_init_from_file_with_params_no_state(model.c_str(), context_params);
    whisper_state* whisper = context ? whisper_init_state(context) : nullptr;
    if (whisper == nullptr) {
        state.SkipWithError("whisper.cpp could not load the test model");
        if (context) whisper_free(context);
        return;
    }
    const whisper_full_params params = direct_params(engine.threads());
    const auto direct = [&] {
        benchmark::DoNotOptimize(
            whisper_full_with_state(context, whisper, params, speech.data(), static_cast<int>(speech.size())));
    };
    const auto through_engine = [&] { benchmark::DoNotOptimize(engine.transcribe(speech, options)); };

    direct();
    through_engine();
    constexpr int kRounds = 5;
    double direct_s = 0;
    double engine_s = 0;
    for (auto _ : state) {
        double total = 0;
        for (int round = 0; round < kRounds; ++round) {
            const double d = seconds(direct);
            const double e = seconds(through_engine);
            direct_s = round == 0 ? d : std::min(direct_s, d);
            engine_s = round == 0 ? e : std::min(engine_s, e);
            total += d + e;
        }
        state.SetIterationTime(total);
    }
    state.counters["direct_s"] = direct_s;
    state.counters["engine_s"] = engine_s;
    state.counters["ratio"] = engine_s / direct_s;

    whisper_free_state(whisper);
    whisper_free(context);
    fs::remove_all(root);
}

BENCHMARK(EngineOverWhisperCpp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
