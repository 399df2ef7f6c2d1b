// What the engine adds to a whisper.cpp transcription: SherpaEngine::transcribe of jfk.wav with
// the loaded test model, against a direct whisper.cpp call with the same parameters on its
// own context and state. After one unmeasured warm-up of each, the two alternate for seven
// rounds (which side goes first alternates too), so that a busy spell of the machine falls on
// both sides alike; the median time of each side counts, which one slow or lucky run does not
// move. The counter "ratio" is the engine's median / the direct call's median (goal: at most
// 1.02); "rounds" is the number of timed runs of each side.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <whisper.h>

#include "bench_support.hpp"
#include "nv/asr/engine.hpp"
#include "nv/testing/wav.hpp"
#include "whisper_cpp.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kShared = NV_SHARED_DIR;

void EngineOverWhisperCpp(benchmark::State& state) {
    const fs::path model = kShared / "models/for-tests-ggml-tiny.en.bin";
    const auto wav = nv::testing::read_wav(kShared / "models/jfk.wav");
    if (!fs::exists(model) || !wav) {
        state.SkipWithError("shared test data not found: ../shared/models");
        return;
    }
    const std::vector<float>& speech = wav->samples;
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
    const std::string language = "en";  // what the engine uses for an English-only model
    const whisper_full_params params = nv::asr::whisper_params(engine.threads(), language);
    const auto direct = [&] {
        benchmark::DoNotOptimize(
            whisper_full_with_state(context, whisper, params, speech.data(), static_cast<int>(speech.size())));
    };
    const auto through_engine = [&] { benchmark::DoNotOptimize(engine.transcribe(speech, options)); };

    direct();
    through_engine();
    constexpr int kRounds = 7;
    std::vector<double> direct_times;
    std::vector<double> engine_times;
    for (auto _ : state) {
        double total = 0;
        for (int round = 0; round < kRounds; ++round) {
            double d = 0;
            double e = 0;
            if (round % 2 == 0) {
                d = nv::bench::seconds(direct);
                e = nv::bench::seconds(through_engine);
            } else {
                e = nv::bench::seconds(through_engine);
                d = nv::bench::seconds(direct);
            }
            direct_times.push_back(d);
            engine_times.push_back(e);
            total += d + e;
        }
        state.SetIterationTime(total);
    }
    const double direct_s = nv::bench::median(direct_times);
    const double engine_s = nv::bench::median(engine_times);
    state.counters["rounds"] = static_cast<double>(direct_times.size());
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
