// TMyGlyph: the picture button of the main window. An image beside the
// caption (a second image while the button is disabled), drawn flat until
// the pointer is over the button, which then shows a raised frame (sunken
// while pressed) until the pointer leaves. Every paint is composed in an
// off-screen pixmap of the button's size (the button face colour, the frame
// while hovered or pressed, the image and caption, the focus mark) and
// copied to the screen in one step, so the button never flickers.
//
// It stays a QPushButton: clicks, mnemonics ("&Play"), keyboard focus and
// its accessible role ("push button", named by its caption without '&')
// are the platform's. Qt's enter and leave events tell when the pointer
// leaves, so the button never grabs the mouse.
//
// GUI thread only.
#pragma once

#include <QPixmap>
#include <QPushButton>

namespace ui {

class TMyGlyph : public QPushButton {
public:
    explicit TMyGlyph(const QString& caption, QWidget* parent = nullptr);

    // The image beside the caption, and the one shown while disabled (none:
    // the enabled image, greyed by the style).
    void setImage(const QPixmap& enabledImage, const QPixmap& disabledImage = QPixmap());
    const QPixmap& image() const { return enabledImage; }

    // True while the pointer is over the button (the raised frame shows).
    bool hovering() const { return hovered; }

    // The composed picture of the button as it is painted now.
    QPixmap compose() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap enabledImage;
    QPixmap disabledImage;
    bool hovered = false;
};

} // namespace ui
