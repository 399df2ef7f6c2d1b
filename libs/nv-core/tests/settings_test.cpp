/*
 * Checks the in-memory side of Settings without any JSON: the value each field has after default
 * construction, and that copying and comparing cover the nested records.
 */
#include <gtest/gtest.h>

#include "nv/core/settings.hpp"

namespace nv::core {
namespace {

TEST(Settings, Defaults) {
    const Settings s;
    EXPECT_EQ(s.hotkey.to_string(), "Ctrl+Alt");
    EXPECT_EQ(s.hotkey_mode, HotkeyMode::Hold);
    EXPECT_FALSE(s.input_device.has_value());
    EXPECT_FALSE(s.meeting_device.has_value());
    // Comparing with an engaged optional checks presence and content together; an empty optional
    // would not be equal.
    EXPECT_EQ(s.language, std::optional<std::string>("en"));
    EXPECT_EQ(s.model_id, "moonshine-base-en-int8");
    EXPECT_EQ(s.writing_model_id, "qwen2.5-1.5b-instruct-q4");
    EXPECT_EQ(s.theme, Theme::System);
    EXPECT_EQ(s.processing, Processing::Local);
    EXPECT_EQ(s.model_idle_unload_secs, 1800u);
    EXPECT_EQ(s.min_recording_ms, 300u);
    EXPECT_EQ(s.max_recording_secs, 600u);
    // The two arrays run in parallel, so a flag added to one needs its value at the same index in
    // the other. The index is printed on failure: 2, for instance, means meeting_auto_start.
    const bool flags[] = {s.meeting_computer_audio, s.meeting_detect, s.meeting_auto_start, s.history_enabled,
                          s.start_with_windows,     s.show_overlay,   s.onboarding_done,    s.live_transcribe,
                          s.boost_quiet_speech};
    const bool expected[] = {true, true, false, true, false, true, false, true, true};
    for (std::size_t i = 0; i < std::size(flags); ++i) EXPECT_EQ(flags[i], expected[i]) << i;
    // The values are positional, with trailing_space last as the only one off.
    EXPECT_EQ(s.cleanup, (CleanupOptions{true, true, true, false}));
    EXPECT_EQ(s.cloud.base_url, "https://api.openai.com/v1");
    EXPECT_EQ(s.cloud.asr_model, "whisper-1");
    EXPECT_EQ(s.cloud.llm_model, "gpt-4o-mini");
    EXPECT_FALSE(s.cloud.send_dictionary_hints);
    EXPECT_FALSE(s.cloud.summaries);
    EXPECT_EQ(s.shortcuts.meeting, "Ctrl+Shift+M");
    EXPECT_EQ(s.shortcuts.note, "Ctrl+Shift+N");
    EXPECT_EQ(s.shortcuts.snippet, "Ctrl+Shift+S");
}

// Changes go into nested records and strings of the copy, where shared storage would show up in
// the original.
TEST(Settings, CopiesAreIndependentAndComparisonsAreExact) {
    Settings original;
    Settings copy = original;
    // Differs from the default in the case of one letter, enough to make the records unequal.
    copy.cloud.asr_model = "Whisper-1";
    copy.shortcuts.note.clear();
    copy.input_device = "coreaudio:mic";
    EXPECT_EQ(original.cloud.asr_model, "whisper-1");
    EXPECT_EQ(original.shortcuts.note, "Ctrl+Shift+N");
    EXPECT_NE(original.cloud, copy.cloud);  // case matters in model names
    EXPECT_NE(original.shortcuts, copy.shortcuts);
    EXPECT_NE(original, copy);
}

}  // namespace
}  // namespace nv::core
