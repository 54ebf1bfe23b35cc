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
    QRect r(QPoint(0, 0), size());
    const int gap = 8;
    if (d.right() + gap + r.width() <= area.right())
        r.moveTopLeft(QPoint(d.right() + gap, d.top()));
    else if (d.left() - gap - r.width() >= area.left())
        r.moveTopLeft(QPoint(d.left() - gap - r.width(), d.top()));
    else // no room on either side: the side with more room, over part of it
        r.moveTopLeft(QPoint(d.center().x() < area.center().x() ? area.right() - r.width()
                                                                 : area.left(),
                             d.top()));
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    if (r.top() < area.top())
        r.moveTop(area.top());
    move(r.topLeft());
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
