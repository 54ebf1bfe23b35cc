// The level rule of the two-channel peak meter (swing_levdbstereo::lev_rect)
// that the greeting dialog shows while recording: the levels it holds, their
// clamping to the scale, and the strip of the control that must be redrawn
// when they change. The control itself (a widget that paints the bands) holds
// one of these.
//
// The scale runs linearly from -40 dB at the left edge to +20 dB at the right
// edge of the control's client rectangle: x(d) = x0 + w * (d + 40) / 60.
#pragma once

#include "gen/gensnd.h"

namespace swing_levdbstereo {

// A rectangle in the control's client coordinates; right and bottom are
// exclusive.
struct meterrect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class lev_rect_levels {
public:
    static constexpr int minDb = -40;
    static constexpr int maxDb = 20;

    levdb left = minDb;
    levdb right = minDb;

    // Clamps both levels to -40..20. Returns false when both equal the stored
    // levels (nothing to redraw). Otherwise sets `strip` to the area between
    // x(lo) and x(hi) over the client's full height, where lo and hi are the
    // least and greatest of the old and new levels of both channels, stores
    // the new levels and returns true.
    bool setLevel(levdb l, levdb r, const meterrect& client, meterrect& strip);

    // The x of level `d` (clamped to the scale) in `client`.
    static int xOf(int d, const meterrect& client);
};

} // namespace swing_levdbstereo
