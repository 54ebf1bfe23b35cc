#include "ui/helpwindow.h"

#include "ui/images.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace ui {

QString helpAnchor(int context) {
    return context == 0 ? QStringLiteral("contents") : QStringLiteral("ctx%1").arg(context);
}

helpwindow::helpwindow(std::string manualPath, QWidget* parent)
    : QWidget(parent, Qt::Window), manual(std::move(manualPath)) {
    setObjectName(QStringLiteral("help"));
    setWindowTitle(QStringLiteral("Kepora Help"));
    setWindowIcon(programIcon());
    view = new QTextBrowser(this);
    view->setObjectName(QStringLiteral("manual"));
    view->setAccessibleName(QStringLiteral("Manual"));
    // Web links go to the desktop's browser, not into this view.
    view->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    resize(640, 560);
}

void helpwindow::showContext(int context) {
    const QString path = QString::fromStdString(manual);
    if (!QFileInfo(path).isReadable()) {
        view->setPlainText(QStringLiteral("The manual is missing: %1 cannot be read.\n\n"
                                          "Install the program again to put it back.")
                               .arg(path));
    } else {
        QUrl url = QUrl::fromLocalFile(path);
        url.setFragment(helpAnchor(context));
        // The manual is HTML whatever its name's extension says.
        view->setSource(url, QTextDocument::HtmlResource);
    }
    attachToModal();
    show();
    raise();
    activateWindow();
}

// A modal dialog blocks every window but its own children, so the help
// window asked for while one is up becomes its child (a window of its own
// still) and goes back to being a free window when that dialog hides.
void helpwindow::attachToModal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == owner || modal == this)
        return;
    if (owner)
        owner->removeEventFilter(this);
    const bool wasVisible = isVisible();
    owner = modal;
    setParent(modal, Qt::Window);
    if (modal == nullptr) {
        if (wasVisible)
            show();
        return;
    }
    modal->installEventFilter(this);
    placeBeside(*modal);
}

void helpwindow::placeBeside(const QWidget& dialog) {
    const QRect d = dialog.frameGeometry();
    QScreen* screen = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    // Room for the window and its frame on either side of the dialog.
    const int gap = 16;
    const int roomRight = area.right() - d.right() - gap;
    const int roomLeft = d.left() - area.left() - gap;
    const bool right = roomRight >= width() || (roomLeft < width() && roomRight >= roomLeft);
    const int room = right ? roomRight : roomLeft;
    // Narrower rather than over the dialog, down to a width still readable.
    constexpr int narrowest = 240;
    if (room < width() && room >= narrowest)
        resize(room, height());
    int x = right ? d.right() + gap : d.left() - gap - width();
    x = qBound(area.left(), x, qMax(area.left(), area.right() - width()));
    int y = qBound(area.top(), d.top(), qMax(area.top(), area.bottom() - height()));
    move(x, y);
}

bool helpwindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner && event->type() == QEvent::Hide) {
        // Before the dialog goes (a dialog hides before it is destroyed):
        // to the next modal dialog still up, or free.
        QWidget* gone = owner;
        gone->removeEventFilter(this);
        const bool wasVisible = isVisible();
        owner = nullptr;
        const QPoint at = pos();
        setParent(nullptr, Qt::Window);
        move(at);
        QWidget* next = QApplication::activeModalWidget();
        if (next != nullptr && next != gone) {
            owner = next;
            setParent(next, Qt::Window);
            next->installEventFilter(this);
            move(at);
        }
        if (wasVisible)
            show();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ui
