// logo_win: the start-up picture, a bordered window of 256 x 256 pixels
// painting picture 241 over its whole client area. It is a window of the
// main window's, kept above that one only, and placed beside it (right,
// else left, else below or above, inside the screen) wherever it moves, so
// the main window stays readable; without an owner it is centred.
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

    // Moves it beside `main` (the main window's frame, screen coordinates).
    void placeBeside(const QRect& main);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPixmap picture;
};

} // namespace ui
