#pragma once

// The status pill's picture: a dark rounded body with a small rabbit on its left, the phrase,
// and by kind a level meter, three working dots or a tick. One frame is a pure function of
// what is shown, the level and the two animation clocks, drawn onto any cairo context in
// logical pixels, 84 high.

#include <cairo.h>

#include <string_view>

#include "nv/app/overlay_panel.hpp"

namespace nv::app::overlay_view {

inline constexpr double kPillHeight = 84;

// Where the rabbit sits and how its ears lean (degrees, positive tips clockwise), at a moment.
// Coordinates grow to the right and upwards from the pill's bottom left corner.
struct MascotPose {
    double x = 30;
    double y = 27;
    double left_ear = 0;
    double right_ear = 0;
};

MascotPose mascot_pose(PillKind kind, PillTimes times);

// The phrase's width in the pill's font, laid out with the context's font options.
double phrase_width(cairo_t* cr, std::string_view text);

// The pill's width for a phrase of that width: the rabbit, the phrase, the room for the kind's
// extra and the margins that hold the shadow.
double pill_width(PillKind kind, double phrase_width);

// Draws one frame over whatever the context holds, `width` wide.
void draw_pill(cairo_t* cr, PillKind kind, std::string_view text, float level, PillTimes times,
               double width);

}  // namespace nv::app::overlay_view
