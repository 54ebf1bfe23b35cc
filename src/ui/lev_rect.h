// swing_levdbstereo::lev_rect: the two-channel peak meter of the greeting
// dialog. It takes over a static control of the dialog (its place and id)
// and paints the levels held by the level rule (gen/lev_rect.h): the top half
// of the control shows the left level, the bottom half the right, each pure
// green from the left edge up to min(level, 0 dB), pure red from there up to
// the level when it is above 0 dB, black to the right edge. A level change
// repaints only the strip between the old and new levels.
//
// GUI thread only.
#pragma once

#include "gen/lev_rect.h"

#include <QWidget>

namespace swing_levdbstereo {

class lev_rect : public QWidget {
public:
    // Takes the place, size and object name of `control`, which it hides.
    explicit lev_rect(QWidget* control);

    void setLevel(levdb l, levdb r);
    levdb left() const { return levels.left; }
    levdb right() const { return levels.right; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    lev_rect_levels levels;
};

} // namespace swing_levdbstereo
