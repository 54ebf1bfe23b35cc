/*
 * Draws a framed start-up picture in a fixed-size window centred on the primary screen and hides
 * it on a left click.
 */
#include "ui/logowin.h"

#include "ui/images.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace ui {

logo_win::logo_win(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      picture(image(img::logo)) {
    setObjectName(QStringLiteral("logo"));
    setWindowTitle(QStringLiteral("Kepora start-up picture"));
    setAccessibleName(QStringLiteral("Kepora start-up picture"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(side, side);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void logo_win::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height,
    // so 255 x 255 here frames all 256; the picture is scaled into the 254 x 254 inside.
    const QRect border = rect().adjusted(0, 0, -1, -1);
    p.drawPixmap(rect().adjusted(1, 1, -1, -1), picture);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawRect(border);
}

void logo_win::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        hide();
}

} // namespace ui
