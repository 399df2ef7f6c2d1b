/*
 * Calls every command name 40 times with generated arguments and checks only the form of the
 * answer: a reply must be valid JSON, a refusal must carry a text. The argument generator and the
 * choice of malformed payloads draw from one random sequence, so adding or removing a draw changes
 * all the calls after it. One fixture serves the whole run, so a command meets whatever state the
 * earlier ones have left.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "nv/app/commands/dispatch.hpp"
#include "state_fixture.hpp"

namespace nv::app::commands {
namespace {

using testing::StateFixture;

// Random JSON arguments, with the commands' own keys and plausible values most of the time.
class Arguments {
public:
    // The test passes the path of a file that exists, so that commands taking a path sometimes get
    // a real one.
    explicit Arguments(std::string folder) : folder_(std::move(folder)) {}

    // Draws 0 to 4 keys. A key drawn twice overwrites its first value, so the object can end up
    // smaller than the count.
    nlohmann::json object() {
        nlohmann::json args = nlohmann::json::object();
        const int count = below(5);
        for (int i = 0; i < count; ++i) args[pick(kKeys)] = value(0);
        return args;
    }

    // Arrays and objects are the last two of nine choices. At depth 2 only the first seven remain,
    // all of them scalars, which ends the recursion.
    nlohmann::json value(int depth) {
        switch (below(depth < 2 ? 9 : 7)) {
            case 0: return nullptr;
            case 1: return below(2) == 1;
            // The shift spreads the numbers over all magnitudes and both signs: by 0 it keeps all
            // 64 bits, by 60 it leaves -8 to 7.
            case 2: return static_cast<std::int64_t>(rng_()) >> below(64);
            // Unsigned, so about half of these lie above the largest signed 64-bit number.
            case 3: return rng_();
            case 4: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
            case 5:
            case 6: return text();
            case 7: {
                nlohmann::json items = nlohmann::json::array();
                for (int i = below(4); i > 0; --i) items.push_back(value(depth + 1));
                return items;
            }
            default: {
                nlohmann::json members = nlohmann::json::object();
                for (int i = below(4); i > 0; --i) members[below(2) ? pick(kSettingsKeys) : pick(kKeys)] = value(depth + 1);
                return members;
            }
        }
    }

    // Gives 0 to bound - 1. The bound must be positive, as 0 would divide by zero.
    int below(int bound) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(bound)); }

private:
    static constexpr const char* kKeys[] = {"settings", "modelId", "entry", "heard", "snippet", "trigger", "query",
                                            "limit", "id", "title", "body", "versionId", "pane", "active", "path",
                                            "page", "when", "app", "expanded", "from", "to", "key", "x"};
    static constexpr const char* kSettingsKeys[] = {"hotkey", "hotkey_mode", "language", "model_id", "theme",
                                                    "processing", "cloud", "shortcuts", "base_url", "meeting",
                                                    "min_recording_ms", "start_with_windows", "toggle", "dark"};
    static constexpr const char* kTexts[] = {"", "home", "feedback", "company", "accessibility", "input_monitoring",
                                             "microphone", "Ctrl+Alt", "Ctrl+Shift+K", "toggle", "dark", "hybrid",
                                             "moonshine-base-en-int8", "https://example.org", "/", "..", "-rf",
                                             "caf\u00e9 \U0001F600", "\"quoted\"\n"};

    // The length comes from the array's type, so a text added to a list is drawn without any other
    // change.
    template <std::size_t N>
    const char* pick(const char* const (&items)[N]) {
        return items[below(static_cast<int>(N))];
    }

    std::string text() {
        if (below(5) == 0) return folder_;
        return pick(kTexts);
    }

    // The fixed seed repeats the same draws on each run, so a failing call can be met again.
    std::mt19937_64 rng_{20261217};
    std::string folder_;
};

TEST(DispatchFuzz, EveryCommandAnswersAnyArgumentsWithAReplyOrAnErrorText) {
    StateFixture fixture({.hotkey = true});
    nv::testing::write_file(fixture.folder / "file.md", "x");
    Arguments arguments((fixture.folder / "file.md").string());
    int replies = 0;
    int refusals = 0;
    for (const std::string_view name : command_names()) {
        for (int round = 0; round < 40; ++round) {
            os::CommandCall call{"main", std::string(name), arguments.object().dump()};
            // Three draws in ten spoil the call: a payload that is no object, one that is no JSON,
            // and one flagged as bytes. The other seven keep the generated object.
            switch (arguments.below(10)) {
                case 0: call.args_json = "[1, 2]"; break;
                case 1: call.args_json = "{\"unterminated"; break;
                case 2: call.bytes_payload = true; break;
                default: break;
            }
            const auto reply = dispatch(fixture.app, call);
            if (reply) {
                ++replies;
                // accept only checks the syntax and returns false on bad text where parse would
                // throw.
                EXPECT_TRUE(nlohmann::json::accept(*reply)) << name << ' ' << call.args_json << " → " << *reply;
            } else {
                ++refusals;
                EXPECT_FALSE(reply.error().empty()) << name << ' ' << call.args_json;
            }
        }
    }
    // Both kinds of answer were reached.
    EXPECT_GT(replies, 0);
    EXPECT_GT(refusals, 0);
}

}  // namespace
}  // namespace nv::app::commands
