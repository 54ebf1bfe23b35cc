#include "ui/logowin.h"

#include "ui/images.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace ui {

logo_win::logo_win(QWidget* owner)
    // No stays-on-top hint: as a window of the owner's it is kept above the
    // attendant's own window only, not above other programs'.
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint), picture(image(img::logo)) {
    setObjectName(QStringLiteral("logo"));
    setWindowTitle(QStringLiteral("Kepora start-up picture"));
    setAccessibleName(QStringLiteral("Kepora start-up picture"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(side, side);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    if (owner != nullptr) {
        // The window manager places the main window after this one shows:
        // follow it wherever it goes.
        owner->window()->installEventFilter(this);
        placeBeside(owner->window()->frameGeometry());
    }
}

void logo_win::placeBeside(const QRect& main) {
    QScreen* screen = parentWidget() && parentWidget()->screen() ? parentWidget()->screen()
                                                                 : QGuiApplication::primaryScreen();
    if (screen == nullptr || !main.isValid())
        return;
    const QRect area = screen->availableGeometry();
    const int gap = 8;
    QPoint at;
    if (main.right() + gap + side <= area.right())
        at = QPoint(main.right() + gap, main.top());
    else if (main.left() - gap - side >= area.left())
        at = QPoint(main.left() - gap - side, main.top());
    else if (main.bottom() + gap + side <= area.bottom())
        at = QPoint(main.left(), main.bottom() + gap);
    else
        at = QPoint(main.left(), main.top() - gap - side);
    at.setX(qBound(area.left(), at.x(), area.right() - side));
    at.setY(qBound(area.top(), at.y(), area.bottom() - side));
    move(at);
}

bool logo_win::eventFilter(QObject* watched, QEvent* event) {
    if (parentWidget() != nullptr && watched == parentWidget()->window() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Show ||
         event->type() == QEvent::Resize))
        placeBeside(parentWidget()->window()->frameGeometry());
    return QWidget::eventFilter(watched, event);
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
