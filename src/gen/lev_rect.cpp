// The meter's level rule.
#include "gen/lev_rect.h"

#include <algorithm>

namespace swing_levdbstereo {

namespace {
int clampDb(int d) {
    return std::clamp(d, lev_rect_levels::minDb, lev_rect_levels::maxDb);
}
} // namespace

int lev_rect_levels::xOf(int d, const meterrect& client) {
    int w = client.right - client.left;
    // Multiplying before dividing keeps the fraction: in a client 120 wide, -10 dB lies 120 * 30 /
    // 60 = 60 from the left edge.
    return client.left + w * (clampDb(d) - minDb) / (maxDb - minDb);
}

bool lev_rect_levels::setLevel(levdb l, levdb r, const meterrect& client, meterrect& strip) {
    int nl = clampDb(l);
    int nr = clampDb(r);
    // Compared after clamping, so going from 25 to 30 dB is no change; `strip` then stays
    // untouched.
    if (nl == left && nr == right)
        return false;
    int lo = std::min({nl, nr, static_cast<int>(left), static_cast<int>(right)});
    int hi = std::max({nl, nr, static_cast<int>(left), static_cast<int>(right)});
    strip = meterrect{xOf(lo, client), client.top, xOf(hi, client), client.bottom};
    // Stored only now, because the strip's bounds above need the old levels.
    left = nl;
    right = nr;
    return true;
}

} // namespace swing_levdbstereo
