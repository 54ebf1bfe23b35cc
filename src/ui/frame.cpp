// How the frame meets the desktop:
// - The start-at-log-on list is the XDG autostart entry, which names one
//   program: removing "this program's path" from the list removes the entry
//   only when it starts this program; adding writes the entry.
// - The program's path is the program directory plus "/orukepora", as
//   started (no upper-casing: Linux paths are case-sensitive).
// - A close allowed while the session ends also ends the program cleanly
//   (the lines hang up, messages are filed) instead of waiting to be killed.
#include "ui/frame.h"

#include "config/settings.h"
#include "platform/shell/autostart.h"
#include "ui/images.h"
#include "ui/main_dlg.h"
#include "ui/prompter.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QVBoxLayout>

namespace ui {

namespace {

const char* const confirmTitle = "Confirm Close";
const char* const confirmText = "Your Kepora Telephone Attendant is on.\n\nDo you want the Kepora "
                                "to continue to run in the background?";

} // namespace

std::intptr_t mouseCodeOf(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return mouseLeftDown;
    case QSystemTrayIcon::DoubleClick:
        return mouseLeftDouble;
    case QSystemTrayIcon::Context:
        return mouseRightDown;
    case QSystemTrayIcon::MiddleClick:
        return mouseMiddleDown;
    case QSystemTrayIcon::Unknown:
        return 0;
    }
    return 0;
}

frame::frame(platform::eventloop& eventLoop, prompter& messageBoxes, std::string path)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      loop(eventLoop), boxes(messageBoxes), programPath(std::move(path)) {
    setObjectName(QStringLiteral("frame"));
    setWindowTitle(QString::fromUtf8(frameTitle));
    setWindowIcon(programIcon());
    setAttribute(Qt::WA_AlwaysShowToolTips);

    dlg = new main_dlg(loop, boxes, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dlg);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dlg->closeFrame = [this] { requestClose(); };

    target = loop.createTarget([this](unsigned msg, std::uintptr_t, std::intptr_t lParam) {
        switch (msg) {
        case msgShow:
            info_open(lParam);
            return std::intptr_t{0};
        case msgHide:
            info_close();
            return std::intptr_t{0};
        case msgUninstall:
            uninstall();
            return std::intptr_t{0};
        case msgQueryEndSession:
            return std::intptr_t{EvQueryEndSession() ? 1 : 0};
        default:
            return std::intptr_t{0};
        }
    });

    trayIcon = new QSystemTrayIcon(smallIcon(), this);
    trayIcon->setToolTip(QString::fromUtf8(frameTitle));
    trayIcon->setObjectName(QStringLiteral("tray%1").arg(trayIconId));
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { info_open(mouseCodeOf(reason)); });
}

frame::~frame() {
    CleanupWindow();
    loop.destroyTarget(target);
}

void frame::SetupWindow() {
    trayIcon->show();
}

void frame::CleanupWindow() {
    trayIcon->hide();
}

void frame::info_open(std::intptr_t mouseCode) {
    if (mouseCode != mouseLeftDown || closed)
        return;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void frame::info_close() {
    hide();
}

void frame::uninstall() {
    uninstalling = true;
}

bool frame::EvQueryEndSession() {
    ending = true;
    return CanClose();
}

bool frame::CanClose() {
    platform::removeAutostart(programPath);
    if (config::settings().mode == config::modeOff || uninstalling)
        return true;
    if (!ending) {
        switch (boxes.questionYesNoCancel(this, QString::fromUtf8(confirmTitle),
                                          QString::fromUtf8(confirmText))) {
        case boxanswer::yes:
            loop.post(target, msgHide, 0, 0);
            return false;
        case boxanswer::no:
            return true;
        case boxanswer::ok:
        case boxanswer::cancel:
            return false;
        }
        return false;
    }
    platform::addAutostart(programPath);
    return true;
}

void frame::requestClose() {
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void frame::closeEvent(QCloseEvent* event) {
    if (closed || !CanClose()) {
        event->ignore();
        return;
    }
    closed = true;
    event->accept();
    CleanupWindow();
    if (onClosed)
        onClosed();
}

} // namespace ui
