#include "setup/ui/setupframe.h"

#include "setup/ui/progbar.h"
#include "ui/dlgbuild.h"
#include "ui/images.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace setup {

namespace {
constexpr int progressId = 131;
constexpr int cancelId = 101;
constexpr const char* makerText = "Oru Sorvane\nwww.orusorvane.example";
} // namespace

setupframe::setupframe(const char* title, QWidget* client)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    setWindowTitle(QString::fromUtf8(title));
    setWindowIcon(ui::programIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(client);
    // Keeps the window at the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void setupframe::closeEvent(QCloseEvent* event) {
    event->accept();
    if (closed)
        return;
    // Set before the callback, so onClosed runs once even if it, or a later event, closes the
    // frame again.
    closed = true;
    if (onClosed)
        onClosed();
}

dialog55 layoutDialog55(QDialog& dialog, const char* text) {
    dialog.setWindowFlags(Qt::Widget);
    ui::dlgbuild b(dialog, 177, 59, "");
    dialog55 d;
    b.label(text, 4, 8, 168, 12);
    QLabel* icon = b.label("", 4, 36, 21, 20);
    icon->setPixmap(ui::image(ui::img::iconLarge)
                        .scaled(icon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAccessibleName(QStringLiteral("Kepora"));
    b.label(makerText, 28, 36, 88, 18);
    d.bar = new progbar(&dialog);
    ui::nameById(d.bar, progressId);
    d.bar->setGeometry(b.units().rect(4, 22, 168, 8));
    d.cancel = b.button(cancelId, "Cancel", 124, 40, 50, 14);
    return d;
}

} // namespace setup
