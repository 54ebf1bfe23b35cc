// The meter's level rule: clamping, no redraw without a change, and the
// strip between the least and greatest of the old and new levels.
#include "gen/lev_rect.h"

#include <gtest/gtest.h>

using swing_levdbstereo::lev_rect_levels;
using swing_levdbstereo::meterrect;

namespace {

TEST(lev_rect, SetLevelClampsAndRedrawsTheChangedStrip) {
    const meterrect client{10, 5, 610, 25}; // 600 wide: 10 px per dB
    lev_rect_levels m;
    EXPECT_EQ(int(m.left), -40);
    EXPECT_EQ(int(m.right), -40);
    struct row {
        int l, r;
        bool redraw;
        int x0, x1; // the strip, when redrawn
        int wl, wr; // the levels stored afterwards
    };
    const row rows[] = {
        {-100, 50, true, 10, 610, -40, 20}, // clamped to the scale
        {-40, 20, false, 0, 0, -40, 20},    // same after clamping: nothing
        {-10, -20, true, 10, 610, -10, -20},
        {-10, -15, true, 210, 310, -10, -15}, // lo -20 (old right), hi -10
        {0, 0, true, 260, 410, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.l << "," << r.r);
        meterrect strip{-1, -1, -1, -1};
        EXPECT_EQ(m.setLevel(r.l, r.r, client, strip), r.redraw);
        if (r.redraw) {
            EXPECT_EQ(strip.left, r.x0);
            EXPECT_EQ(strip.right, r.x1);
            EXPECT_EQ(strip.top, 5);
            EXPECT_EQ(strip.bottom, 25);
        } else {
            EXPECT_EQ(strip.left, -1);
        }
        EXPECT_EQ(int(m.left), r.wl);
        EXPECT_EQ(int(m.right), r.wr);
    }
}

TEST(lev_rect, ScaleUsesIntegerDivision) {
    const meterrect client{0, 0, 100, 10};
    EXPECT_EQ(lev_rect_levels::xOf(-40, client), 0);
    EXPECT_EQ(lev_rect_levels::xOf(0, client), 66); // 100 * 40 / 60
    EXPECT_EQ(lev_rect_levels::xOf(20, client), 100);
    EXPECT_EQ(lev_rect_levels::xOf(99, client), 100);
}

} // namespace
