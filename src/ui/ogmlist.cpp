#include "ui/ogmlist.h"

#include "ui/wheelguard.h"
#include <QContextMenuEvent>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace ui {

namespace {

struct popupitem {
    int command; // 0: a separator
    const char* text;
};
// Table order is screen order. In runPopup 0 also means that nothing was chosen, so no real item
// may use it as its command.
constexpr popupitem popupItems[] = {
    {cmd::offOGM, "Answering Off"},
    {cmd::autoOGM, "Answering Automatic"},
    {cmd::onOGM, "Answering On"},
    {0, nullptr},
    {cmd::controlOGM, "&Out-Going Message Control..."},
    {cmd::playOGM, "&Play Out-Going Message"},
    {cmd::renameOGM, "&Rename Out-Going Message"},
    {cmd::newwavOGM, "New &Wav File Out-Going Message"},
    {cmd::newOGM, "&New Out-Going Message"},
    {cmd::recordOGM, "Record Out-Going Message"},
    {cmd::deleteOGM, "Delete Out-Going Message"},
};

} // namespace

TOGMList::TOGMList(QWidget* parent) : QComboBox(parent) {
    // `activated` is the user's choice; filling the list does not send it.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (userChose && index >= 0)
            userChose(itemText(index).toStdString());
    });
    showMenu = [](QMenu& menu, const QPoint& at) {
        QAction* chosen = menu.exec(at);
        return chosen ? chosen->data().toInt() : 0;
    };
    guardWheel(this);
    dropTimer = new QTimer(this);
    dropTimer->setSingleShot(true);
    connect(dropTimer, &QTimer::timeout, this, [this] { showPopup(); });
}

void TOGMList::fill(const std::vector<std::string>& names) {
    clear();
    std::vector<QString> sorted;
    sorted.reserve(names.size());
    for (const std::string& n : names)
        sorted.push_back(QString::fromStdString(n));
    // The sort is stable: "Home" and "home" compare equal and keep the order they had in `names`.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& n : sorted)
        addItem(n);
    // QComboBox makes the first item added to an empty box current by itself; without this line
    // selected() would name a greeting nobody picked.
    setCurrentIndex(-1);
}

bool TOGMList::select(const std::string& name) {
    int i = findText(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i < 0)
        return false;
    setCurrentIndex(i);
    return true;
}

std::string TOGMList::selected() const {
    return currentIndex() < 0 ? std::string() : currentText().toStdString();
}

QMenu* TOGMList::popup() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ogmpopup"));
    for (const popupitem& p : popupItems) {
        if (p.command == 0) {
            menu->addSeparator();
            continue;
        }
        menu->addAction(QString::fromUtf8(p.text))->setData(p.command);
    }
    return menu;
}

void TOGMList::runPopup(const QPoint& at) {
    QMenu* menu = popup();
    int chosen = showMenu ? showMenu(*menu, at) : 0;
    // The menu is a child of the list and would otherwise pile up with each popup. `chosen` is a
    // plain int, so it outlives the menu.
    delete menu;
    if (chosen != 0 && command)
        command(chosen);
}

void TOGMList::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled()) {
        event->accept();
        setFocus(Qt::MouseFocusReason);
        if (dropTimer->isActive()) // the second press of a double click
            dropTimer->stop();
        else
            dropTimer->start(QApplication::doubleClickInterval());
        return;
    }
    if (event->button() != Qt::RightButton) {
        QComboBox::mousePressEvent(event);
        return;
    }
    event->accept();
    runPopup(event->globalPosition().toPoint());
}

void TOGMList::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && doubleClicked) {
        event->accept();
        dropTimer->stop();
        doubleClicked();
        return;
    }
    QComboBox::mouseDoubleClickEvent(event);
}

void TOGMList::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // The right-button press has already shown the popup, which would otherwise appear twice. A
    // keyboard request goes on, centred on the list.
    if (event->reason() == QContextMenuEvent::Mouse)
        return;
    runPopup(mapToGlobal(rect().center()));
}

} // namespace ui
