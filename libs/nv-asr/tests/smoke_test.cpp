// The native speech libraries link, load and run.

#include <gtest/gtest.h>

#include <string>

#include <whisper.h>

#include "nv/asr/sherpa_onnx.hpp"
#include "nv/testing/testing.hpp"
#include "nv/testing/wav.hpp"

namespace {

// Compared as std::string, since bare C strings would be compared by address. An upgrade of the
// library has to change both values; the layout tests then show whether our declarations still
// fit.
TEST(NativeLibraries, SherpaOnnxIsThePinnedRelease) {
    EXPECT_EQ(std::string(SherpaOnnxGetVersionStr()), "1.13.4");
    EXPECT_EQ(std::string(SherpaOnnxGetGitSha1()), "14280725");
}

TEST(NativeLibraries, WhisperTranscribesWithTheTestModel) {
    NV_REQUIRE_SHARED(model, "models/for-tests-ggml-tiny.en.bin");
    NV_REQUIRE_SHARED(speech, "models/jfk.wav");

    // Set before the model is loaded, because loading already writes log lines.
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    const auto wav = nv::testing::read_wav(speech);
    ASSERT_TRUE(wav) << wav.error();
    // The samples go to whisper_full without resampling, and it expects 16 kHz.
    ASSERT_EQ(wav->sample_rate, 16000u);

    whisper_context_params context_params = whisper_context_default_params();
    context_params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(model.c_str(), context_params);
    ASSERT_NE(context, nullptr);
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = 2;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.language = "en";
    const int status = whisper_full(context, params, wav->samples.data(), static_cast<int>(wav->samples.size()));
    EXPECT_EQ(status, 0);
    EXPECT_GE(whisper_full_n_segments(context), 0);
    // Also reached when an EXPECT above fails, since those do not return from the test.
    whisper_free(context);
}

}  // namespace
