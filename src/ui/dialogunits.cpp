/*
 * Turns dialog units into pixels: the constructor measures a font once into two base units, and
 * the other methods only scale by them.
 */
#include "ui/dialogunits.h"

#include <QApplication>
#include <QFontMetrics>

namespace ui {

namespace {

// MulDiv: a * b / c in 64 bits, rounded half away from zero.
int mulDiv(int a, int b, int c) {
    long long p = static_cast<long long>(a) * b;
    // Half the divisor takes the sign of p because division truncates toward zero: 5 * 7 / 4 gives
    // 37 / 4 = 9, and -5 gives -9.
    long long q = (p >= 0 ? p + c / 2 : p - c / 2) / c;
    return static_cast<int>(q);
}

} // namespace

QFont dialogFont(int pointSize) {
    QFont f = QApplication::font();
    f.setPointSize(pointSize);
    return f;
}

dialogunits::dialogunits(const QFont& font) {
    QFontMetrics fm(font);
    int advance = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                      "abcdefghijklmnopqrstuvwxyz"));
    // An advance of 377 gives 377 / 26 = 14, then 15 / 2 = 7.
    bx = (advance / 26 + 1) / 2;
    by = fm.height();
}

int dialogunits::x(int dlu) const {
    return mulDiv(dlu, bx, 4);
}

int dialogunits::y(int dlu) const {
    return mulDiv(dlu, by, 8);
}

QRect dialogunits::rect(int left, int top, int width, int height) const {
    return QRect(x(left), y(top), x(width), y(height));
}

QSize dialogunits::size(int width, int height) const {
    return QSize(x(width), y(height));
}

} // namespace ui
