// How the frame meets the desktop:
// - The start-at-log-on list is the XDG autostart entry, which names one
//   program: removing "this program's path" from the list removes the entry
//   only when it starts this program; adding writes the entry.
// - The program's path is the program directory plus "/orukepora", as
//   started (no upper-casing: Linux paths are case-sensitive).
// - The tray icon has a context menu (a right click on it used to do
//   nothing), and its picture and tip tell the mode, the messages and the
//   lines.
// - Yes in Confirm Close minimises the window instead of hiding it when no
//   tray host runs: a hidden window would have no way back.
// - A new message brings the window to the front without activating it, so
//   that the keyboard focus stays where the owner is typing.
// - A close allowed while the session ends also ends the program cleanly
//   (the lines hang up, messages are filed) instead of waiting to be killed.
#include "ui/frame.h"

#include "config/settings.h"
#include "platform/shell/autostart.h"
#include "ui/images.h"
#include "ui/main_dlg.h"
#include "ui/ogmlist.h"
#include "ui/prompter.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMetaObject>
#include <QVBoxLayout>
#include <QWindow>

namespace ui {

namespace {

const char* const confirmTitle = "Confirm Close";
const char* const confirmText = "Your Kepora Telephone Attendant is on.\n\nDo you want the Kepora "
                                "to continue to run in the background?";
const char* const confirmNoTrayText =
    "Your Kepora Telephone Attendant is on.\n\nDo you want the Kepora to continue to run in "
    "the background?\n\nThere is no notification area: Yes minimises this window.";

} // namespace

QString frame::confirmCloseText(bool withTray) {
    return QString::fromUtf8(withTray ? confirmText : confirmNoTrayText);
}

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

    target = loop.createTarget([this](unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
        switch (msg) {
        case msgShow:
            if (wParam == 1 && lParam == mouseLeftDown)
                showQuietly();
            else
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

    menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("traymenu"));
    menu->setAccessibleName(QStringLiteral("Kepora"));
    menu->addAction(QStringLiteral("&Show"), this, [this] { info_open(mouseLeftDown); });
    menu->addSeparator();
    auto* modes = new QActionGroup(menu);
    const std::pair<const char*, int> modeItems[] = {{"Answer O&ff", cmd::offOGM},
                                                     {"Answer &Automatic", cmd::autoOGM},
                                                     {"Answer &On", cmd::onOGM}};
    for (int m = 0; m < 3; ++m) {
        QAction* a = menu->addAction(QString::fromUtf8(modeItems[m].first));
        a->setCheckable(true);
        modes->addAction(a);
        int command = modeItems[m].second;
        connect(a, &QAction::triggered, this, [this, command] { dlg->command(command); });
        modeActions[m] = a;
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Play newest message"), this, [this] { dlg->playNewest(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Quit"), this, [this] { requestClose(); });
    trayIcon->setContextMenu(menu);
    dlg->stateChanged = [this] { updateTray(); };
}

traystate frame::trayState() const {
    traystate s;
    s.mode = config::settings().mode;
    s.messages = dlg->icmList->count();
    s.newMessages = dlg->newCount;
    s.unplayed = config::settings().unplayed;
    s.lines = dlg->lineTexts;
    s.troubles = dlg->troubleTexts;
    s.calls = calls;
    return s;
}

void frame::setCalls(std::vector<attendant::callinprogress> now) {
    calls = std::move(now);
    updateTray();
}

void frame::updateTray() {
    traystate s = trayState();
    for (int m = 0; m < 3; ++m)
        modeActions[m]->setChecked(s.mode == m);
    traylook look = trayLook(s);
    if (look == shownLook)
        return;
    if (look.modeImage != shownLook.modeImage || look.newOverlay != shownLook.newOverlay ||
        look.troubleOverlay != shownLook.troubleOverlay ||
        look.callOverlay != shownLook.callOverlay)
        trayIcon->setIcon(ui::trayIcon(look));
    if (look.tip != shownLook.tip) {
        trayIcon->setToolTip(look.tip);
        alwaysTip();
    }
    shownLook = look;
}

frame::~frame() {
    CleanupWindow();
    loop.destroyTarget(target);
}

void frame::SetupWindow() {
    updateTray();
    trayIcon->show();
    alwaysTip();
}

void frame::alwaysTip() {
    // The XEmbed tray's icon is a window of Qt's own: its tip, too, must show
    // while another application is active, as the owner meets it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0)
            w->setAttribute(Qt::WA_AlwaysShowToolTips);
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

void frame::showQuietly() {
    if (closed)
        return;
    // Mapped with _NET_WM_USER_TIME 0, which tells the window manager not to
    // give it the focus (the platform window reads this property at each
    // show; the widget attribute alone reaches it only at the first); raise()
    // restacks without activating.
    bool quiet = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (QWindow* w = windowHandle())
        w->setProperty("_q_showWithoutActivating", true);
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    setAttribute(Qt::WA_ShowWithoutActivating, quiet);
    if (QWindow* w = windowHandle())
        w->setProperty("_q_showWithoutActivating", quiet);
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
                                          confirmCloseText(trayHost()))) {
        case boxanswer::yes:
            // Asked again: a tray host may have come or gone while the
            // question was open.
            if (trayHost())
                loop.post(target, msgHide, 0, 0);
            else
                QMetaObject::invokeMethod(
                    this, [this] { showMinimized(); }, Qt::QueuedConnection);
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
