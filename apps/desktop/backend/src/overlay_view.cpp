/*
 * Draws a pill-shaped status overlay with cairo and Pango: a shadowed body, an animated mascot, a
 * phrase and, for some kinds, bars, dots or a tick. draw_pill runs the steps: it lays down the
 * cached body, flips the y axis for the shapes, undoes the flip for the text, and flips again for
 * the tick, which needs the measured text width. Motion is computed purely from the PillTimes
 * passed in, so the one thing remembered between frames is the body image in pill_base. pill_width
 * adds up the same offsets that draw_pill places things by, so the two must change together.
 */
#include "nv/app/overlay_view.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace nv::app::overlay_view {

namespace {

// The pill is laid out with y growing upwards from its bottom edge, the way its shapes were
// designed; `flipped` maps that onto cairo's downward y for everything but the text.

struct Rgba {
    // Channels run from 0 to 1 and are not premultiplied by alpha, as cairo_set_source_rgba
    // expects.
    double r, g, b, a;
};
constexpr Rgba kBody{0.102, 0.102, 0.102, 1};
constexpr Rgba kLight{0.925, 0.925, 0.925, 1};
constexpr Rgba kBorder{0.22, 0.22, 0.22, 1};
constexpr Rgba kAccent{1.0, 0.663, 0.275, 1};
constexpr Rgba kShadow{0, 0, 0, 0.35};

constexpr double kMargin = 18;  // around the body, room for the shadow
constexpr double kBodyHeight = 48;
constexpr double kMiddle = kMargin + kBodyHeight / 2;  // the body's middle line, from the bottom
constexpr double kShadowDrop = 6;
constexpr double kShadowBlur = 16;
constexpr double kFontPixels = 14;
constexpr double kMouthWidth = 1.35;

// `alpha` multiplies the colour's own alpha, which lets the working dots fade without colours of
// their own.
void set_colour(cairo_t* cr, const Rgba& c, double alpha = 1) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

// Smoothstep: 0 at 0, 0.5 at 0.5, 1 at 1, with no slope at either end, so movements start and stop
// softly. Outside 0 to 1 it runs off the curve, which is why callers clamp inputs that rounding
// could push over.
double ease(double x) { return x * x * (3 - 2 * x); }
double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
// The remainder of x / period in [0, period), also for negative x.
double wrap(double x, double period) {
    // fmod keeps the sign of x, so a negative remainder is moved up by one period: wrap(-0.3, 1.8)
    // gives 1.5.
    const double r = std::fmod(x, period);
    return r < 0 ? r + period : r;
}
double radians(double degrees) { return degrees * std::numbers::pi / 180; }

// Appends a closed path and paints nothing. cairo_arc joins each arc to the one before with a
// straight line, so the four corners are enough to make the sides.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Capped at half the shorter side, beyond which the corner arcs would overlap.
    r = std::min({r, w / 2, h / 2});
    // Without a new sub-path the first arc would be joined to whatever point the path ended on;
    // with it, several shapes can share one fill, as the level bars do.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

// Scales a unit circle to the box. The restore drops the scaling but keeps the path, because cairo
// does not save the path with its state, so a later fill or stroke is not distorted.
void oval(cairo_t* cr, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr);
}

// Maps y to kPillHeight - y. The change stays on `cr`, so a caller that needs cairo's own
// direction again has to save first and restore afterwards.
void flipped(cairo_t* cr) {
    cairo_translate(cr, 0, kPillHeight);
    cairo_scale(cr, 1, -1);
}

// Strokes in the current source colour, so set the colour first. Line width and cap stay changed
// on `cr` afterwards.
void stroke_line(cairo_t* cr, double x1, double y1, double x2, double y2) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_set_line_width(cr, kMouthWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
}

// Three passes of a running box average along rows and columns approach a Gaussian blur.
void box_blur(unsigned char* data, int width, int height, int stride, int radius) {
    // Rounding the reciprocal up keeps full coverage full. With radius 8 the size is 17 and the
    // reciprocal 3856: a sum of 17 * 255 = 4335 gives 255, where 3855 would give 254 and each pass
    // would lose a little more.
    const int size = 2 * radius + 1;
    // Division by the box size as a multiplication in 16.16 fixed point.
    const std::uint32_t reciprocal = (1u << 16) / static_cast<std::uint32_t>(size) + 1;
    // Each row or column is copied here first, since results are written over the source while the
    // window still needs the old values. It is sized for the longer direction and reused.
    std::vector<unsigned char> line(static_cast<std::size_t>(std::max(width, height)));
    // `step` is the distance in bytes between neighbours: 1 along a row, the stride down a column.
    // This relies on one byte per pixel, as in the A8 mask.
    auto blur_line = [&](unsigned char* start, int count, int step) {
        for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = start[i * step];
        std::uint32_t sum = 0;
        // The window for pixel 0 covers pixels 0 to radius. Anything outside the line counts as
        // zero, though the division stays by the full size, so values fall off towards the edges.
        for (int i = 0; i <= radius && i < count; ++i) sum += line[static_cast<std::size_t>(i)];
        for (int i = 0; i < count; ++i) {
            start[i * step] = static_cast<unsigned char>(std::min<std::uint32_t>(255, (sum * reciprocal) >> 16));
            // Slides the window on to i + 1. With radius 2 at i = 3, pixel 1 leaves and pixel 6
            // enters, which leaves 2 to 6 for pixel 4. The cost per pixel does not depend on the
            // radius.
            if (const int out = i - radius; out >= 0) sum -= line[static_cast<std::size_t>(out)];
            if (const int in = i + radius + 1; in < count) sum += line[static_cast<std::size_t>(in)];
        }
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y) blur_line(data + static_cast<std::ptrdiff_t>(y) * stride, width, 1);
        for (int x = 0; x < width; ++x) blur_line(data + x, height, stride);
    }
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The body's shape blurred as a shadow of that blur radius would be (a Gaussian of half the
// radius), laid down under the body, `pad` points wider on every side.
void fill_shadow(cairo_t* cr, double x, double y, double w, double h, double r, double scale) {
    // 24 points: at scale 1 the box radius is 8, and three passes spread the shape by 3 * 8.
    const double pad = 3 * kShadowBlur / 2;  // three box passes reach about this far
    // The mask is made in device pixels, rounded up so that a partial last pixel is not cut off.
    const int mw = static_cast<int>(std::ceil((w + 2 * pad) * scale));
    const int mh = static_cast<int>(std::ceil((h + 2 * pad) * scale));
    Surface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh), cairo_surface_destroy);
    // Without a mask the pill is simply drawn with no shadow.
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_t* m = cairo_create(mask.get());
    cairo_scale(m, scale, scale);
    rounded_rect(m, pad, pad, w, h, r);
    cairo_fill(m);
    cairo_destroy(m);
    // cairo must finish its pending drawing before the pixels are changed directly, and must be
    // told afterwards through mark_dirty.
    cairo_surface_flush(mask.get());
    const int radius = static_cast<int>(std::lround(kShadowBlur / 2 * scale));
    box_blur(cairo_image_surface_get_data(mask.get()), mw, mh, cairo_image_surface_get_stride(mask.get()), radius);
    cairo_surface_mark_dirty(mask.get());
    // From here the mask measures in points again, so it can be placed with the same coordinates
    // as the body.
    cairo_surface_set_device_scale(mask.get(), scale, scale);
    set_colour(cr, kShadow);
    // Stepping back by `pad` lines the blurred shape up with the body. The drop is added to
    // cairo's downward y, so this has to run before `flipped`.
    cairo_mask_surface(cr, mask.get(), x - pad, y - pad + kShadowDrop);
}

// The shadow, the body and its outline: the same for every frame of a pill of one width, and
// most of a frame's work, so the last one made is kept, at the target's pixel density so that it
// is laid on without scaling.
cairo_surface_t* pill_base(double body_width, double scale) {
    // The initial width of -1 and the null surface match no request, so the first call on a thread
    // always draws.
    struct Last {
        double body_width = -1, scale = 0;
        Surface base{nullptr, cairo_surface_destroy};
    };
    thread_local Last last;
    // The cache keeps ownership: the returned pointer is good until a call on this thread with
    // another width or scale replaces the surface.
    if (last.base && last.body_width == body_width && last.scale == scale) return last.base.get();

    const double width = body_width + 2 * kMargin;
    Surface base(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(width * scale)),
                                            static_cast<int>(std::ceil(kPillHeight * scale))),
                 cairo_surface_destroy);
    // The previous entry stays in place on failure, and draw_pill leaves out the body when it gets
    // null.
    if (cairo_surface_status(base.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_set_device_scale(base.get(), scale, scale);
    cairo_t* cr = cairo_create(base.get());
    // Only the fill casts the shadow; the outline goes over it.
    fill_shadow(cr, kMargin, kPillHeight - kMargin - kBodyHeight, body_width, kBodyHeight, 24, scale);
    // No save is needed, as this context is thrown away once the base is drawn.
    flipped(cr);
    rounded_rect(cr, kMargin, kMargin, body_width, kBodyHeight, 24);
    set_colour(cr, kBody);
    // Keeps the path so that the outline follows exactly the same shape. The corner radius of 24
    // is half the body height, which makes the ends half circles.
    cairo_fill_preserve(cr);
    set_colour(cr, kBorder);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_destroy(cr);
    last = {body_width, scale, std::move(base)};
    return last.base.get();
}

// One ear: a rounded bar standing on its bottom middle, leaning by `angle` degrees.
void fill_ear(cairo_t* cr, double x, double y, double angle) {
    // Moves the foot's middle to the origin, turns, and moves back, so the ear pivots where it
    // meets the head. With y upwards cairo turns anticlockwise for positive angles; negating makes
    // a positive `angle` lean to the right.
    cairo_save(cr);
    cairo_translate(cr, x + 2.4, y);
    cairo_rotate(cr, radians(-angle));
    cairo_translate(cr, -(x + 2.4), -y);
    rounded_rect(cr, x, y, 4.8, 12.75, 2.4);
    set_colour(cr, kLight);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Offsets are relative to the pose, with the figure symmetrical about x = 15. Painting order
// matters: the head covers the feet of the ears, and the face goes on top of the head. Expects y
// to point upwards.
void draw_mascot(cairo_t* cr, PillKind kind, const MascotPose& pose) {
    const double ox = pose.x;
    const double oy = pose.y;
    fill_ear(cr, ox + 0.75 * 10, oy + 16.125, pose.left_ear);
    fill_ear(cr, ox + 0.75 * 23.6, oy + 16.125, pose.right_ear);

    set_colour(cr, kLight);
    oval(cr, ox + 6, oy + 1.5, 18, 18);
    cairo_fill(cr);

    // The face uses the body's colour, so it looks cut out of the light head. It is set before the
    // switch because stroke_line and the fills below take the current source.
    set_colour(cr, kBody);
    switch (kind) {
        case PillKind::Working:  // eyes shut
            stroke_line(cr, ox + 10.2, oy + 10.95, ox + 13.2, oy + 10.95);
            stroke_line(cr, ox + 16.8, oy + 10.95, ox + 19.8, oy + 10.95);
            break;
        case PillKind::Oops:  // crossed eyes
            stroke_line(cr, ox + 10.5, oy + 12.3, ox + 12.9, oy + 9.9);
            stroke_line(cr, ox + 12.9, oy + 12.3, ox + 10.5, oy + 9.9);
            stroke_line(cr, ox + 17.1, oy + 12.3, ox + 19.5, oy + 9.9);
            stroke_line(cr, ox + 19.5, oy + 12.3, ox + 17.1, oy + 9.9);
            break;
        case PillKind::Listening:
        case PillKind::Done:
        case PillKind::Copied:
            oval(cr, ox + 10.275, oy + 9.825, 2.85, 2.85);
            oval(cr, ox + 16.875, oy + 9.825, 2.85, 2.85);
            cairo_fill(cr);
            break;
    }

    set_colour(cr, kAccent);
    oval(cr, ox + 13.575, oy + 6.075, 2.85, 2.85);
    cairo_fill(cr);

    if (kind == PillKind::Done) {
        // A smile: the quadratic curve through (15, 3.3) as its cubic equivalent.
        const double x0 = ox + 12.9, y0 = oy + 5.1, qx = ox + 15, qy = oy + 3.3, x1 = ox + 17.1, y1 = oy + 5.1;
        // A quadratic's control point lies two thirds of the way from each end to form the cubic's
        // pair, here (14.3, 3.9) and (15.7, 3.9). The curve itself dips to y = 4.2.
        cairo_move_to(cr, x0, y0);
        cairo_curve_to(cr, x0 + 2.0 / 3 * (qx - x0), y0 + 2.0 / 3 * (qy - y0), x1 + 2.0 / 3 * (qx - x1),
                       y1 + 2.0 / 3 * (qy - y1), x1, y1);
        set_colour(cr, kBody);
        cairo_set_line_width(cr, kMouthWidth);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
    } else if (kind == PillKind::Copied) {
        set_colour(cr, kBody);
        stroke_line(cr, ox + 13.2, oy + 4.95, ox + 16.8, oy + 4.95);
    }
}

// Bar heights follow `level` with a fixed factor for each bar. At level 0 each is 5 high; at level
// 1 they range from 12.2 to 23. The last bar ends at x = 109, ten before the text at 119.
void draw_level_meter(cairo_t* cr, float level) {
    constexpr std::array<double, 7> factors{0.45, 0.75, 1, 0.8, 0.55, 0.85, 0.4};
    set_colour(cr, kLight);
    for (std::size_t i = 0; i < factors.size(); ++i) {
        const double h = factors[i] * level * 18 + 5;
        // Centres the bar on the body's middle line, so it grows up and down equally.
        rounded_rect(cr, 70 + 6.0 * static_cast<double>(i), (kBodyHeight - h) * 0.5 + kMargin, 3, h, 1.5);
    }
    cairo_fill(cr);
}

// Each dot rises for 0.3 s, falls for 0.3 s and rests for 0.4 s. The offset puts later dots ahead,
// so the wave runs from right to left: at time 0 the third dot is at the top, the second half way
// up with lift 2 and alpha 0.75, and the first at rest.
void draw_working_dots(cairo_t* cr, double since_shown) {
    for (int i = 0; i < 3; ++i) {
        const double phase = wrap(since_shown + 0.15 * i, 1);
        double lift = 0;
        double alpha = 0.5;
        if (phase < 0.3) {
            const double e = ease(phase / 0.3);
            lift = 4 * e;
            alpha = 0.5 + 0.5 * e;
        } else if (phase < 0.6) {
            const double e = ease(clamp01((phase - 0.3) / 0.3));
            lift = 4 * (1 - e);
            alpha = 1 - 0.5 * e;
        }
        // At rest a dot spans y 40 to 44, centred on the body's middle line at 42.
        oval(cr, 70 + 7.0 * i, 40 + lift, 4, 4);
        set_colour(cr, kLight, alpha);
        cairo_fill(cr);
    }
}

// The tick draws itself along its stroke between 0.12 s and 0.5 s after the phrase came up.
void draw_check_mark(cairo_t* cr, double x0, double since_phrase) {
    const double progress = since_phrase < 0.12 ? 0 : clamp01((since_phrase - 0.12) / 0.38);
    cairo_move_to(cr, x0 + 3, 41.5);
    cairo_line_to(cr, x0 + 6.2, 38.3);
    cairo_line_to(cr, x0 + 13, 45.2);
    set_colour(cr, kLight);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double dashes[] = {18, 18};
    // The tick is about 14.2 long, so one dash or gap of 18 covers it whole. An offset of 18
    // starts inside the gap and shows nothing, 9 shows the first 9 units, and 0 shows it all. At
    // 0.31 s progress is 0.5.
    cairo_set_dash(cr, dashes, 2, (1 - progress) * 18);
    cairo_stroke(cr);
    // Turns dashing off again so that later strokes on this context are solid.
    cairo_set_dash(cr, nullptr, 0, 0);
}

using Layout = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

// Used both for measuring in phrase_width and for drawing in draw_pill, so the pill's width fits
// the text it gets.
Layout phrase_layout(cairo_t* cr, std::string_view text) {
    Layout layout(pango_cairo_create_layout(cr), g_object_unref);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family_static(font, "Sans");
    pango_font_description_set_weight(font, PANGO_WEIGHT_MEDIUM);
    // An absolute size is in device units rather than points, so the font does not grow with the
    // screen's resolution setting.
    pango_font_description_set_absolute_size(font, kFontPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    // The length is passed because a string_view need not end in a zero byte.
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    return layout;
}

// Must agree with draw_pill: 49 and 28 move the text from x = 70 to 119 and 98, while the 24 for
// the tick is a gap of 8 after the phrase plus 16 for the mark.
double extra_room(PillKind kind) {
    switch (kind) {
        case PillKind::Listening: return 49;  // the level bars
        case PillKind::Working: return 28;    // the dots
        case PillKind::Done: return 24;       // the tick
        case PillKind::Copied:
        case PillKind::Oops: return 0;
    }
    return 0;
}

}  // namespace

// A pure function of kind and times: the same input gives the same pose. Fields that a kind does
// not set keep the defaults of MascotPose.
MascotPose mascot_pose(PillKind kind, PillTimes times) {
    const double ts = times.since_shown;
    const double tp = times.since_phrase;
    MascotPose pose;
    switch (kind) {
        case PillKind::Listening: {  // ears wiggling in turn
            // A triangle wave of 1.3 s, smoothed: 0 degrees at the start, -4 after 0.325 s, -8
            // after 0.65 s, then back. The right ear runs 0.45 s ahead of the left.
            auto ear = [](double u) {
                const double p = wrap(u, 1.3) / 1.3;
                return -8 * ease(clamp01(2 * (p < 0.5 ? p : 1 - p)));
            };
            pose.left_ear = ear(ts);
            pose.right_ear = ear(ts + 0.45);
            break;
        }
        case PillKind::Working: {  // ears swaying, head bobbing
            auto phi = [](double u) { return 2 * std::numbers::pi * wrap(u, 1.8) / 1.8; };
            pose.left_ear = -9 * std::cos(phi(ts));
            pose.right_ear = -9 * std::cos(phi(ts - 0.3));
            // The head dips from 27 to 25.5 and back once every 1.8 s, in step with the left ear.
            pose.y = 27 - 0.75 * (1 - std::cos(phi(ts)));
            break;
        }
        case PillKind::Done:
        case PillKind::Copied: {  // one hop as the phrase comes up
            double h = 0;
            if (tp <= 0.52) {
                const double q = tp / 0.52;
                // Rises over the first 40% of 0.52 s and falls over the rest. At 0.104 s q is 0.2
                // and y is 29.5; the top, 32, comes at 0.208 s.
                h = q < 0.4 ? ease(std::min(1.0, q / 0.4)) : 1 - ease(clamp01((q - 0.4) / 0.6));
            }
            pose.y = 27 + 5 * h;
            break;
        }
        case PillKind::Oops: {  // ears drooping, one shake of the head
            pose.left_ear = -34;
            pose.right_ear = 34;
            double s = 0;
            if (tp <= 0.42) {
                const double q = tp / 0.42;
                // Three pieces that meet at their ends: 0 to -2, -2 to 2, then 2 back to 0.
                // Changing one amplitude alone would make the head jump at q = 0.25 or 0.75.
                if (q < 0.25) {
                    s = -2 * ease(std::min(1.0, 4 * q));
                } else if (q < 0.75) {
                    s = 4 * ease(clamp01(2 * (q - 0.25))) - 2;
                } else {
                    s = 2 * (1 - ease(clamp01(4 * (q - 0.75))));
                }
            }
            pose.x = 30 + s;
            break;
        }
    }
    return pose;
}

// Pango measures in units of 1/PANGO_SCALE, hence the division.
double phrase_width(cairo_t* cr, std::string_view text) {
    const Layout layout = phrase_layout(cr, text);
    int width = 0;
    pango_layout_get_size(layout.get(), &width, nullptr);
    return static_cast<double>(width) / PANGO_SCALE;
}

double pill_width(PillKind kind, double phrase_width) {
    // 52 is the room left of the text inside the body, 20 the room right of it, and 36 the two
    // margins. A phrase 100 wide makes a Copied pill of 208 and a Listening pill of 257.
    return phrase_width + 52 + 20 + extra_room(kind) + 36;
}

void draw_pill(cairo_t* cr, PillKind kind, std::string_view text, float level, PillTimes times,
               double width) {
    cairo_save(cr);
    double sx = 1;
    double sy = 0;
    // The length of a one-unit step after the transform is the pixel density, and it holds under
    // rotation too.
    cairo_user_to_device_distance(cr, &sx, &sy);
    // A body at least as wide as it is high keeps its round ends. The density is held between 1
    // and 4, which bounds the size of the cached image.
    if (cairo_surface_t* base = pill_base(std::max(width - 2 * kMargin, 48.0), std::clamp(std::hypot(sx, sy), 1.0, 4.0))) {
        cairo_set_source_surface(cr, base, 0, 0);
        cairo_paint(cr);
    }
    flipped(cr);

    draw_mascot(cr, kind, mascot_pose(kind, times));

    double text_x = 70;
    if (kind == PillKind::Listening) {
        draw_level_meter(cr, level);
        text_x = 119;
    } else if (kind == PillKind::Working) {
        draw_working_dots(cr, times.since_shown);
        text_x = 98;
    }
    // Undoes the flip; under it the letters would come out upside down.
    cairo_restore(cr);

    // The phrase, centred on the body's middle line.
    cairo_save(cr);
    const Layout layout = phrase_layout(cr, text);
    int tw = 0;
    int th = 0;
    pango_layout_get_size(layout.get(), &tw, &th);
    const double text_width = static_cast<double>(tw) / PANGO_SCALE;
    const double text_height = static_cast<double>(th) / PANGO_SCALE;
    // A layout is drawn from its top left corner with y downwards, so the middle line, measured
    // from the bottom, is converted first.
    cairo_move_to(cr, text_x, kPillHeight - kMiddle - text_height / 2);
    set_colour(cr, kLight);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);

    if (kind == PillKind::Done) {
        cairo_save(cr);
        flipped(cr);
        draw_check_mark(cr, text_x + text_width + 8, times.since_phrase);
        cairo_restore(cr);
    }
}

}  // namespace nv::app::overlay_view
