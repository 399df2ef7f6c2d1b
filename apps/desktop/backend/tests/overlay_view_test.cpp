/*
 * Renders single frames of the pill into memory with cairo and reads pixels back to check shapes,
 * colours and animation. A frame measures its phrase, takes its width from that and draws once;
 * the tests then probe fixed points. Times are passed in as seconds, so an animation can be frozen
 * at an exact moment. The last tests cover the state object that turns clock readings into those
 * seconds and keeps the level in range.
 */
#include "nv/app/overlay_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace nv::app {
namespace {

using namespace std::chrono_literals;
using overlay_view::draw_pill;
using overlay_view::kPillHeight;
using overlay_view::mascot_pose;
using overlay_view::phrase_width;
using overlay_view::pill_width;

// Channel values on the 0 to 255 scale, about 26 for the body and 236 for the light parts.
// Lightness is measured between these two.
constexpr double kBody = 0.102 * 255;
constexpr double kLight = 0.925 * 255;

struct Rgba {
    int r, g, b, a;
};

// One frame on an image surface, at one pixel per point.
class Frame {
public:
    // The surface's width depends on the phrase, and measuring a phrase needs a cairo context, so
    // a surface one pixel wide serves for measuring first. Rounding the width up keeps a partly
    // covered last column.
    Frame(PillKind kind, const std::string& text, float level, PillTimes times) {
        const Surface measure = make(1);
        cairo_t* m = cairo_create(measure.get());
        text_width_ = phrase_width(m, text);
        cairo_destroy(m);
        width_ = static_cast<int>(std::ceil(pill_width(kind, text_width_)));
        surface_ = make(width_);
        cairo_t* cr = cairo_create(surface_.get());
        draw_pill(cr, kind, text, level, times, width_);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixel data is read directly.
        cairo_surface_flush(surface_.get());
    }

    int width() const { return width_; }
    double text_width() const { return text_width_; }

    // The format stores each pixel as one 32-bit word in native byte order, so copying the word
    // and shifting works on any machine. Colours are premultiplied by alpha. Nothing checks the
    // range: x and y must lie on the surface.
    Rgba at(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface_.get());
        const int stride = cairo_image_surface_get_stride(surface_.get());
        std::uint32_t v = 0;
        std::memcpy(&v, data + y * stride + x * 4, 4);
        return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255), int(v >> 24)};
    }

    // How far a pixel has gone from the body's colour towards the light one, 0 to 1.
    double lightness(int x, int y) const { return (at(x, y).g - kBody) / (kLight - kBody); }

    // The height of light in one column of the body, in points.
    double light_height(int x) const {
        double sum = 0;
        // Smoothed edge pixels count by their share, so heights come out in fractions of a point.
        // The clamp stops darker pixels from taking height away. The rows start below the top edge
        // at row 18.
        for (int y = 19; y < 65; ++y) sum += std::clamp(lightness(x, y), 0.0, 1.0);
        return sum;
    }

    // The brightest pixel in the square of side 2r + 1 around (x, y).
    double brightest_near(int x, int y, int r = 1) const {
        double best = 0;
        for (int j = y - r; j <= y + r; ++j) {
            for (int i = x - r; i <= x + r; ++i) best = std::max(best, lightness(i, j));
        }
        return best;
    }

    // The rightmost column with light in the phrase's rows, right of `from`.
    int rightmost_light(int from) const {
        // Stays -1 when nothing is lit. Columns run left to right, so the last hit wins, and the
        // 0.3 threshold skips faint edge pixels. The start column has to lie right of the rabbit,
        // which is light too.
        int right = -1;
        for (int x = from; x < width_; ++x) {
            for (int y = 30; y < 54; ++y) {
                if (lightness(x, y) > 0.3) right = x;
            }
        }
        return right;
    }

private:
    using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    static Surface make(int width) {
        return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, static_cast<int>(kPillHeight)),
                       cairo_surface_destroy);
    }
    // The deleter is a plain function pointer, so even the empty handle must be given one.
    Surface surface_{nullptr, cairo_surface_destroy};
    double text_width_ = 0;
    int width_ = 0;
};

// Ten seconds on both clocks is past the hop and the drawing of the tick, so the frame shows their
// final look.
const PillTimes kSettled{10, 10};

TEST(PillView, DrawsAnOpaqueBodyWithItsBorderAndAShadowBelowIt) {
    const Frame f(PillKind::Copied, "On your clipboard", 0, kSettled);
    const int mid = f.width() / 2;
    // Right of the phrase, inside the body.
    EXPECT_NEAR(f.at(f.width() - 30, 42).g, kBody, 2);
    EXPECT_EQ(f.at(f.width() - 30, 42).a, 255);
    // The top edge: half border, half body.
    EXPECT_NEAR(f.at(mid, 18).g, (0.22 * 255 + kBody) / 2, 3);
    // Outside the rounded corner and beyond the shadow: nothing.
    EXPECT_LT(f.at(0, 0).a, 3);
    EXPECT_LT(f.at(19, 19).a, 100);
    // The shadow falls downwards.
    EXPECT_GT(f.at(mid, 72).a, f.at(mid, 12).a + 20);
    EXPECT_EQ(f.at(mid, 72).g, 0);
}

// A bar's height grows linearly from 5 points at level 0 to its own full height. The third bar
// reaches 23, so at 0.5 it is 5 + 18 / 2 = 14. Bars are 6 points apart, from column 71.
TEST(PillView, LevelBarsFollowTheLevel) {
    const struct {
        float level;
        std::array<double, 7> heights;
    } cases[] = {
        {1, {13.1, 18.5, 23, 19.4, 14.9, 20.3, 12.2}},
        {0, {5, 5, 5, 5, 5, 5, 5}},
        {0.5f, {9.05, 11.75, 14, 12.2, 9.95, 12.65, 8.6}},
    };
    for (const auto& c : cases) {
        const Frame f(PillKind::Listening, "Listening", c.level, kSettled);
        for (int i = 0; i < 7; ++i) {
            EXPECT_NEAR(f.light_height(71 + 6 * i), c.heights[static_cast<std::size_t>(i)], 0.5)
                << "bar " << i << " at level " << c.level;
        }
        // The bars sit on the body's middle line.
        EXPECT_GT(f.lightness(83, 41), 0.9);
        EXPECT_GT(f.lightness(83, 42), 0.9);
    }
}

TEST(PillView, WorkingDotsBounceInTurn) {
    // At the loop's start the three dots are 0, 0.15 and 0.3 into their second-long cycle:
    // resting half lit, half risen, fully risen and lit.
    const Frame f(PillKind::Working, "Writing it out", 0, {0, 0});
    const struct {
        int lift;
        double alpha;
    } dots[] = {{0, 0.5}, {2, 0.75}, {4, 1}};
    for (int i = 0; i < 3; ++i) {
        const auto [lift, alpha] = dots[i];
        // A light dot blended over the body has a lightness equal to its alpha. The second dot is
        // half way: alpha 0.5 + 0.25 = 0.75, lifted 2 of 4 points.
        EXPECT_NEAR(f.lightness(71 + 7 * i, 41 - lift), alpha, 0.03) << "dot " << i;
        // Four rows further down must be plain body, which shows that the dot moved up and was not
        // stretched.
        EXPECT_NEAR(f.lightness(71 + 7 * i, 45 - lift), 0, 0.03) << "below dot " << i;
    }
}

TEST(PillView, TheTickDrawsItselfFromItsStart) {
    const auto tick = [](double since_phrase) {
        const Frame f(PillKind::Done, "Done", 0, {10, since_phrase});
        // The tick begins 8 points after the phrase, which itself starts at column 70, so the
        // probes have to move with the measured text width.
        const int x0 = static_cast<int>(std::lround(70 + f.text_width() + 8));
        // Near the tick's start, at its low corner and at its far end.
        return std::array<double, 3>{f.brightest_near(x0 + 4, 43), f.brightest_near(x0 + 6, 45),
                                     f.brightest_near(x0 + 13, 39)};
    };
    // The stroke runs from its start through the low corner to the far end. At 0.1 seconds nothing
    // is drawn, at 0.31 the first two points are lit, and by 0.6 all three are.
    for (double v : tick(0.1)) EXPECT_LT(v, 0.05);
    const auto half = tick(0.31);
    EXPECT_GT(half[0], 0.6);
    EXPECT_GT(half[1], 0.6);
    EXPECT_LT(half[2], 0.05);
    for (double v : tick(0.6)) EXPECT_GT(v, 0.6);
}

TEST(PillView, TheRabbitStandsWithEarsUpAndHopsWhenDone) {
    const Frame f(PillKind::Copied, "Copied. Paste it anywhere", 0, kSettled);
    const struct {
        const char* part;
        int x, y;
        Rgba colour;
    } probes[] = {
        {"left ear", 39, 34, {236, 236, 236, 255}},
        {"right ear", 50, 34, {236, 236, 236, 255}},
        {"head", 45, 44, {236, 236, 236, 255}},
        {"left eye", 41, 45, {26, 26, 26, 255}},
        {"nose", 45, 49, {255, 169, 70, 255}},
        {"body under the chin", 45, 57, {26, 26, 26, 255}},
    };
    for (const auto& p : probes) {
        const Rgba c = f.at(p.x, p.y);
        EXPECT_NEAR(c.r, p.colour.r, 12) << p.part;
        EXPECT_NEAR(c.g, p.colour.g, 12) << p.part;
        EXPECT_NEAR(c.b, p.colour.b, 12) << p.part;
    }
    // At the top of its hop the nose is 5 points higher.
    const Frame hop(PillKind::Done, "Done", 0, {10, 0.52 * 0.4});
    // At rest this pixel belongs to the head, with green at 236. Green at 169 is the nose, moved
    // up from row 49.
    EXPECT_NEAR(hop.at(45, 44).r, 255, 12);
    EXPECT_NEAR(hop.at(45, 44).g, 169, 12);
}

TEST(PillView, MascotPoses) {
    // The resting place is x 30, y 27, and y grows upwards here, unlike pixel rows: the hop's top
    // is 32. Working gives the same pose at 0.9 and 2.7 seconds, one 1.8 second loop apart. The
    // hop and the shake read the phrase's clock, the listening and working loops the other one.
    // The shake moves 2 points to either side.
    const struct {
        const char* name;
        PillKind kind;
        PillTimes times;
        overlay_view::MascotPose pose;
    } cases[] = {
        {"listening, left ear fully tipped", PillKind::Listening, {0.65, 0}, {30, 27, -8, -1.8061}},
        {"listening at rest", PillKind::Listening, {0, 0}, {30, 27, 0, -6.1939}},
        {"working, half way through the sway", PillKind::Working, {0.9, 0}, {30, 25.5, 9, 4.5}},
        {"working, a loop later", PillKind::Working, {2.7, 0}, {30, 25.5, 9, 4.5}},
        {"done, top of the hop", PillKind::Done, {3, 0.208}, {30, 32, 0, 0}},
        {"copied, landed", PillKind::Copied, {3, 0.53}, {30, 27, 0, 0}},
        {"oops, shaken left", PillKind::Oops, {3, 0.105}, {28, 27, -34, 34}},
        {"oops, shaken right", PillKind::Oops, {3, 0.315}, {32, 27, -34, 34}},
        {"oops, still", PillKind::Oops, {3, 0.5}, {30, 27, -34, 34}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pose = mascot_pose(c.kind, c.times);
        EXPECT_NEAR(pose.x, c.pose.x, 1e-3);
        EXPECT_NEAR(pose.y, c.pose.y, 1e-3);
        EXPECT_NEAR(pose.left_ear, c.pose.left_ear, 1e-3);
        EXPECT_NEAR(pose.right_ear, c.pose.right_ear, 1e-3);
    }
}

TEST(PillView, WidthMakesRoomForThePhraseAndTheKindsExtra) {
    // The plain kinds need 108 points besides the phrase. Listening adds 49 and working 28 before
    // the phrase, which moves its start from 70 to 119 and 98. Done adds 24 after it for the tick.
    const struct {
        PillKind kind;
        double room;
    } rooms[] = {{PillKind::Listening, 157}, {PillKind::Working, 136}, {PillKind::Done, 132},
                 {PillKind::Copied, 108}, {PillKind::Oops, 108}};
    for (const auto& r : rooms) EXPECT_DOUBLE_EQ(pill_width(r.kind, 40), 40 + r.room);

    // Short and long phrases end inside the body, the tick included.
    const struct {
        PillKind kind;
        const char* text;
        int text_x;
    } phrases[] = {
        {PillKind::Done, "Done", 70},
        {PillKind::Done, "There you go", 70},
        {PillKind::Oops, "the microphone could not be open\xE2\x80\xA6", 70},
        {PillKind::Working, "Writing it out", 98},
        {PillKind::Listening, "I'm all ears", 119},
    };
    for (const auto& p : phrases) {
        SCOPED_TRACE(p.text);
        const Frame f(p.kind, p.text, 0, kSettled);
        const int right = f.rightmost_light(p.text_x);
        // For done the last light is the tick's end: 8 points of gap and 13 of tick after the
        // phrase.
        const int expected_end =
            static_cast<int>(p.text_x + f.text_width() + (p.kind == PillKind::Done ? 8 + 13 : 0));
        EXPECT_NEAR(right, expected_end, 3);
        // The body ends 18 points inside the frame, so this keeps at least 10 clear points before
        // its edge.
        EXPECT_LT(right, f.width() - 18 - 10);
    }
    Frame short_one(PillKind::Oops, "Oops", 0, kSettled);
    Frame long_one(PillKind::Oops, "the microphone could not be open\xE2\x80\xA6", 0, kSettled);
    EXPECT_GT(long_one.width(), short_one.width() + 150);
}

TEST(PillState, ThePhraseClockRestartsOnlyWhenTheContentChanges) {
    const core::Clock::time_point t0{};
    PillState state;
    EXPECT_FALSE(state.has_content());
    state.show(PillKind::Listening, "Listening", t0 + 1s);
    // Showing the same content again, as the repeated raises do, keeps the start at 1 s, so 2
    // seconds have passed at 3 s. Otherwise every raise would replay the tick or the hop.
    state.show(PillKind::Listening, "Listening", t0 + 2s);
    EXPECT_DOUBLE_EQ(state.times(t0 + 3s).since_phrase, 2);
    state.show(PillKind::Listening, "Go ahead", t0 + 3s);
    EXPECT_DOUBLE_EQ(state.times(t0 + 4s).since_phrase, 1);
    // A new kind with the same text counts as new content too, so the phrase's clock restarts at 4
    // s.
    state.show(PillKind::Working, "Go ahead", t0 + 4s);
    const PillTimes times = state.times(t0 + 5s);
    EXPECT_DOUBLE_EQ(times.since_phrase, 1);
    // The loops run on from the first show.
    EXPECT_DOUBLE_EQ(times.since_shown, 4);
    // A time before the first show gives 0 and not -1.
    EXPECT_DOUBLE_EQ(state.times(t0).since_shown, 0);
}

// NaN needs a rule of its own: it fails every comparison, so std::clamp alone would let it
// through. It is stored as 0, while infinity is limited to 1.
TEST(PillState, LevelsAreClampedToZeroToOne) {
    const struct {
        float in, stored;
    } cases[] = {{0.25f, 0.25f}, {-0.5f, 0}, {1.5f, 1}, {std::nanf(""), 0}, {INFINITY, 1}};
    PillState state;
    for (const auto& c : cases) {
        state.set_level(c.in);
        EXPECT_EQ(state.level(), c.stored) << c.in;
    }
}

}  // namespace
}  // namespace nv::app
