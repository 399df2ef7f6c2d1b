/*
 * Pins the JSON that events turn into, compared as whole strings, so member order and number
 * format are part of the contract as well as the names. Further tests parse the output again to
 * show that levels keep their float value and that broken UTF-8 still gives valid JSON. The
 * diagnostic names of outcomes and states are checked apart from their JSON spellings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "nv/core/events.hpp"

namespace nv::core {
namespace {

TEST(CoreEvent, JsonFormOfEveryVariant) {
    struct Case {
        CoreEvent event;
        const char* json;
    };
    // JSON has no NaN or infinity, so both levels become null. An outcome's detail appears for
    // blocked even when empty and is left out for the other kinds; the two computer audio members
    // appear together, when that part is set. The largest segment count is 2^64 - 1, which a
    // signed or floating conversion would spoil.
    const Case cases[] = {
        {event::State{DictationState::Idle}, R"({"type":"state","state":"idle"})"},
        {event::State{DictationState::Recording}, R"({"type":"state","state":"recording"})"},
        {event::State{DictationState::Transcribing}, R"({"type":"state","state":"transcribing"})"},
        {event::State{DictationState::Inserting}, R"({"type":"state","state":"inserting"})"},
        {event::State{DictationState::Meeting}, R"({"type":"state","state":"meeting"})"},
        {event::Level{0.0f}, R"({"type":"level","level":0})"},
        {event::Level{0.25f}, R"({"type":"level","level":0.25})"},
        {event::Level{std::numeric_limits<float>::quiet_NaN()}, R"({"type":"level","level":null})"},
        {event::Level{std::numeric_limits<float>::infinity()}, R"({"type":"level","level":null})"},
        {event::Done{12, InsertOutcome::pasted(), 840},
         R"({"type":"done","chars":12,"outcome":{"kind":"pasted"},"latency_ms":840})"},
        {event::Done{1, InsertOutcome::typed(), 0},
         R"({"type":"done","chars":1,"outcome":{"kind":"typed"},"latency_ms":0})"},
        {event::Done{3, InsertOutcome::clipboard_only(), 5},
         R"({"type":"done","chars":3,"outcome":{"kind":"clipboard_only"},"latency_ms":5})"},
        {event::Done{3, InsertOutcome::blocked(""), 5},
         R"({"type":"done","chars":3,"outcome":{"kind":"blocked","detail":""},"latency_ms":5})"},
        {event::MeetingProgress{-4, 2, 1500},
         R"({"type":"meeting_progress","meeting_id":-4,"segments":2,"elapsed_ms":1500})"},
        {event::MeetingProgress{1, 0, 726000, event::ComputerAudioMissing{"no \"default\" output", 724250}},
         R"({"type":"meeting_progress","meeting_id":1,"segments":0,"elapsed_ms":726000,)"
         R"("computer_audio_missing":"no \"default\" output","computer_audio_missing_from_ms":724250})"},
        {event::MeetingEnded{9, 18446744073709551615ull, 60000},
         R"({"type":"meeting_ended","meeting_id":9,"segments":18446744073709551615,"duration_ms":60000})"},
        {event::NoSpeech{}, R"({"type":"no_speech"})"},
        {event::Error{"say \"hi\"\n\x01 \xC3\xA9"}, "{\"type\":\"error\",\"message\":\"say \\\"hi\\\"\\n\\u0001 \xC3\xA9\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_json(c.event), c.json);
}

TEST(CoreEvent, LevelIsTheShortestTextThatReadsBackAsTheSameFloat) {
    // 0.99999994f is the float just below 1, so rounding to fewer digits would turn it into 1.
    for (const float level : {0.1f, 1.0f / 3.0f, 1e-7f, 0.99999994f, 1.0f}) {
        const auto parsed = nlohmann::json::parse(to_json(event::Level{level}));
        // The text is read as a double and then narrowed: 0.1 read as a double differs from 0.1f,
        // but after the cast both are the same float.
        EXPECT_EQ(static_cast<float>(parsed["level"].get<double>()), level);
    }
}

TEST(CoreEvent, ErrorsBecomeErrorEventsWithTheirDisplayText) {
    EXPECT_EQ(error_event(CoreError::stopped()), CoreEvent(event::Error{"dictation engine is not running"}));
    // The event carries the display text with its prefix, not the bare message given to the error.
    EXPECT_EQ(error_event(CoreError::model("missing")), CoreEvent(event::Error{"speech model unavailable: missing"}));
}

TEST(InsertOutcome, DiagnosticForm) {
    EXPECT_EQ(InsertOutcome::pasted().diagnostic(), "Pasted");
    EXPECT_EQ(InsertOutcome::clipboard_only().diagnostic(), "ClipboardOnly");
    EXPECT_EQ(InsertOutcome::blocked("Secure \"input\" is on").diagnostic(), R"(Blocked("Secure \"input\" is on"))");
    EXPECT_EQ(state_name(DictationState::Transcribing), "Transcribing");
}

TEST(CoreEvent, IllFormedUtf8IsReplacedSoTheJsonStaysReadable) {
    const std::string json = to_json(event::Error{"bad \xFF byte"});
    // The bad byte becomes U+FFFD, the three bytes EF BF BD, instead of making the call fail.
    EXPECT_EQ(json, "{\"type\":\"error\",\"message\":\"bad \xEF\xBF\xBD byte\"}");
    EXPECT_TRUE(nlohmann::json::accept(json));
}

}  // namespace
}  // namespace nv::core
