/*
 * Shows the HTML manual in a text browser. One window serves repeated showContext() calls, each of
 * which loads the page or an error text into the same view and then brings the window to the
 * front.
 */
#include "ui/helpwindow.h"

#include "ui/images.h"

#include <QFileInfo>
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
    // Checked on each call, so a manual put back later is found without making a new window.
    if (!QFileInfo(path).isReadable()) {
        view->setPlainText(QStringLiteral("The manual is missing: %1 cannot be read.\n\n"
                                          "Install the program again to put it back.")
                               .arg(path));
    } else {
        QUrl url = QUrl::fromLocalFile(path);
        // Context 102 gives the fragment "ctx102", and the view scrolls to the anchor of that
        // name.
        url.setFragment(helpAnchor(context));
        // The manual is HTML whatever its name's extension says.
        view->setSource(url, QTextDocument::HtmlResource);
    }
    show();
    raise();
    activateWindow();
}

} // namespace ui
