/*
 * Paints a flat push button that gets a frame while hovered, pressed or checked. The enter and
 * leave handlers and setImage only record state and request a repaint; compose() then draws the
 * whole face from that state into a pixmap, and paintEvent copies it to the widget.
 */
#include "ui/tmyglyph.h"

#include <QEnterEvent>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

namespace ui {

namespace {
constexpr int imageGap = 4; // pixels between the image and the caption
}

TMyGlyph::TMyGlyph(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAttribute(Qt::WA_Hover);
}

void TMyGlyph::setImage(const QPixmap& enabled, const QPixmap& disabled) {
    enabledImage = enabled;
    disabledImage = disabled;
    update();
}

void TMyGlyph::enterEvent(QEnterEvent* event) {
    hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void TMyGlyph::leaveEvent(QEvent* event) {
    hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

QPixmap TMyGlyph::compose() const {
    const qreal dpr = devicePixelRatioF();
    // The pixmap has device pixels but is painted in logical ones: an 80 x 24 button at ratio 2
    // gets 160 x 48 pixels, which keeps text and image sharp.
    QPixmap buf(size() * dpr);
    buf.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined, so it is filled before anything is drawn.
    buf.fill(palette().color(QPalette::Button));
    QPainter p(&buf);
    const QRect r = rect();

    bool down = isDown() || isChecked();
    if (hovered || down)
        qDrawWinButton(&p, r, palette(), down);

    QPixmap picture = enabledImage;
    if (!isEnabled())
        picture = disabledImage.isNull()
                      ? QIcon(enabledImage).pixmap(enabledImage.size(), QIcon::Disabled)
                      : disabledImage;
    // The logical size, since a high-resolution picture has more pixels than the room it takes in
    // the layout.
    const QSize imageSize =
        picture.isNull() ? QSize(0, 0) : picture.deviceIndependentSize().toSize();
    const int textFlags = Qt::TextShowMnemonic | Qt::AlignVCenter | Qt::AlignLeft;
    const QFontMetrics fm(font());
    // Measured without '&', which marks the mnemonic and is not drawn: "&Play" counts as "Play".
    const int textWidth = fm.horizontalAdvance(QString(text()).remove(QLatin1Char('&')));
    const int gap = picture.isNull() ? 0 : imageGap;
    const int total = imageSize.width() + gap + textWidth;
    // Image, gap and caption are centred as one block: in a width of 100, a 16-pixel image and a
    // 40-pixel caption make 16 + 4 + 40 = 60, so the image starts at 20 and the caption at 40.
    int left = (r.width() - total) / 2;
    const int shift = down ? 1 : 0; // the face moves with the sunken frame
    if (!picture.isNull())
        p.drawPixmap(left + shift, (r.height() - imageSize.height()) / 2 + shift, picture);
    left += imageSize.width() + gap;
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.setFont(font());
    p.drawText(QRect(left + shift, shift, r.width() - left, r.height()), textFlags, text());

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Inset by 3 pixels to keep the focus mark inside the frame.
        focus.rect = r.adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
    return buf;
}

void TMyGlyph::paintEvent(QPaintEvent*) {
    QPainter(this).drawPixmap(0, 0, compose());
}

} // namespace ui
