/*
 * Takes over from a dialog's static control and keeps the screen in step with two levels. setLevel
 * hands new values to the level rule, which says whether anything needs repainting and which
 * strip; paintEvent later redraws both bands from the stored levels, within the event's rectangle.
 */
#include "ui/lev_rect.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace swing_levdbstereo {

namespace {
meterrect clientOf(const QWidget& w) {
    return meterrect{0, 0, w.width(), w.height()};
}
} // namespace

lev_rect::lev_rect(QWidget* control) : QWidget(control->parentWidget()) {
    setObjectName(control->objectName());
    setGeometry(control->geometry());
    setAccessibleName(QStringLiteral("Level"));
    // Every pixel is painted: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    control->hide();
}

void lev_rect::setLevel(levdb l, levdb r) {
    meterrect strip;
    if (!levels.setLevel(l, r, clientOf(*this), strip))
        return;
    update(QRect(strip.left, strip.top, strip.right - strip.left, strip.bottom - strip.top));
}

void lev_rect::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const meterrect client = clientOf(*this);
    const QRect clip = event->rect();
    // An odd height gives the spare row to the lower band: 15 makes bands of 7 and 8 rows.
    const int half = height() / 2;
    auto band = [&](int top, int bottom, int level) {
        auto fill = [&](int x0, int x1, const QColor& c) {
            x0 = std::max(x0, clip.left());
            // QRect::right() is the last column inside, while x1 is one past the end, hence the +
            // 1 below: a clip at 10 of width 5 has right() 14, and the fill stops at 15.
            x1 = std::min(x1, clip.right() + 1);
            if (x1 > x0)
                p.fillRect(QRect(x0, top, x1 - x0, bottom - top), c);
        };
        const int green = lev_rect_levels::xOf(std::min(level, 0), client);
        fill(client.left, green, QColor(0, 255, 0));
        int end = green;
        if (level > 0) {
            end = lev_rect_levels::xOf(level, client);
            fill(green, end, QColor(255, 0, 0));
        }
        fill(end, client.right, QColor(0, 0, 0));
    };
    band(0, half, levels.left);
    band(half, height(), levels.right);
}

} // namespace swing_levdbstereo
