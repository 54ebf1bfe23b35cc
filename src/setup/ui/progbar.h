// progbar: the installer's progress bar (control 131), a plain control the
// program paints: light blue (0, 0, 255) from the left edge up to the
// percentage shown, white after it. Changing the percentage repaints only
// the band between the old and the new position.
//
// GUI thread only.
#pragma once

#include <QWidget>

namespace setup {

class progbar : public QWidget {
public:
    explicit progbar(QWidget* parent);

    // Shows `percent`, limited to 100.
    void setProgress(int percent);
    int progress() const { return shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int edge(int percent) const { return width() * percent / 100; }
    int shown = 0;
};

} // namespace setup
