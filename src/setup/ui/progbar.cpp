/*
 * Paints a percentage as a two-colour bar, redrawing at once instead of waiting for the event
 * loop.
 */
#include "setup/ui/progbar.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace setup {

progbar::progbar(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Progress"));
}

void progbar::setProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == shown)
        return;
    const int from = edge(std::min(shown, percent));
    const int to = edge(std::max(shown, percent));
    shown = percent;
    // At width 200, 40 to 42 repaints 4 pixels from x 80; at width 50, 0 to 1 spans none, so one
    // is repainted.
    repaint(from, 0, std::max(1, to - from), height());
}

void progbar::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect area = event->rect();
    const int split = edge(shown);
    p.fillRect(area.intersected(QRect(0, 0, split, height())), QColor(0, 0, 255));
    p.fillRect(area.intersected(QRect(split, 0, width() - split, height())), Qt::white);
}

} // namespace setup
