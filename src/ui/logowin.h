// logo_win: the start-up picture, a bordered window of 256 x 256 pixels
// centred on the screen, painting picture 241 over its whole client area.
// A left click hides it at once; the main window destroys it after ten
// seconds (its timer 9) or when it is cleaned up. It takes neither focus nor
// input from the main window.
//
// GUI thread only.
#pragma once

#include <QWidget>

namespace ui {

class logo_win : public QWidget {
public:
    static constexpr int side = 256;

    explicit logo_win(QWidget* owner);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPixmap picture;
};

} // namespace ui
