// Dialog units: the coordinates the window layouts are written in.
//
// A dialog template gives positions and sizes in dialog units (DLU) of its
// font: a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its height. The average width is taken
// so that layouts written for 8-point dialog fonts keep their proportions: the
// advance of
// "A".."Z" + "a".."z" divided by 26, plus one, halved (integer arithmetic);
// the height is the font's line height. Pixels are dlu * base / 4 (or 8),
// rounded half away from zero, as MulDiv rounds.
//
// The face names the layouts ask for ("MS Sans Serif", "MS Shell Dlg", "Tahoma") do
// not exist here: dialogFont() maps them to the application's general font
// at the template's point size. Tests pin that font (DejaVu Sans 8 pt gives
// base units 7 x 13 at 96 DPI) for deterministic pixels.
//
// GUI thread only (fonts need a QGuiApplication).
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace ui {

// The application's general font at `pointSize`, standing in for the
// template's named face.
QFont dialogFont(int pointSize);

class dialogunits {
public:
    // Base units of `font`.
    explicit dialogunits(const QFont& font);
    // Base units given directly (tests).
    dialogunits(int baseX, int baseY) : bx(baseX), by(baseY) {}

    int baseX() const { return bx; } // average character width, pixels
    int baseY() const { return by; } // character height, pixels

    int x(int dlu) const; // horizontal dialog units to pixels
    int y(int dlu) const; // vertical dialog units to pixels
    // A template rectangle (x, y, width, height in DLU) in pixels.
    QRect rect(int left, int top, int width, int height) const;
    QSize size(int width, int height) const;

private:
    int bx;
    int by;
};

} // namespace ui
