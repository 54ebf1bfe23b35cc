#include "ui/icmlist.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QProxyStyle>

namespace ui {

namespace {

constexpr int idRole = Qt::UserRole;
constexpr int nameRole = Qt::UserRole + 1;

struct popupitem {
    int command; // 0: a separator
    const char* text;
};
constexpr popupitem popupItems[] = {
    {cmd::saveICM, "&Save As..."},
    {cmd::emailICM, "Send &Email..."},
    {cmd::playICM, "&Play"},
    {cmd::stop, "Stop"},
    {0, nullptr},
    {cmd::deleteICM, "&Delete"},
};

// Greyed items stay on the keyboard's path through the popup, so that a
// count of Down presses always lands on the same item whatever is greyed.
class popupstyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        if (hint == QStyle::SH_Menu_AllowActiveAndDisabled)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

} // namespace

TICMList::TICMList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // QListWidget's own sorting minds letter case: the order is kept here.
    setSortingEnabled(false);
    showMenu = [](QMenu& menu, const QPoint& at) {
        QAction* chosen = menu.exec(at);
        return chosen ? chosen->data().toInt() : 0;
    };
}

QListWidgetItem* TICMList::add(const messages::icmentry& entry, const QString& text) {
    auto* item = new QListWidgetItem(text);
    item->setData(idRole, QVariant::fromValue<qulonglong>(entry.id));
    item->setData(nameRole, QString::fromStdString(entry.name));
    // After every entry that does not sort after it: equal texts keep the
    // order they came in.
    int row = count();
    for (int i = 0; i < count(); ++i)
        if (QString::compare(this->item(i)->text(), text, Qt::CaseInsensitive) > 0) {
            row = i;
            break;
        }
    insertItem(row, item);
    return item;
}

messages::icmentry TICMList::entryOf(const QListWidgetItem& item) {
    return {item.data(nameRole).toString().toStdString(),
            static_cast<messages::msgid>(item.data(idRole).toULongLong())};
}

QListWidgetItem* TICMList::find(const std::string& name) const {
    QString n = QString::fromStdString(name);
    for (int i = 0; i < count(); ++i)
        if (item(i)->data(nameRole).toString() == n)
            return item(i);
    return nullptr;
}

std::vector<QListWidgetItem*> TICMList::selectedInOrder() const {
    std::vector<QListWidgetItem*> out;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected())
            out.push_back(item(i));
    return out;
}

QMenu* TICMList::popup() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("icmpopup"));
    auto* style = new popupstyle;
    style->setParent(menu);
    menu->setStyle(style);
    bool any = count() > 0;
    bool mail = any && mailAvailable && mailAvailable();
    for (const popupitem& p : popupItems) {
        if (p.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(QString::fromUtf8(p.text));
        a->setData(p.command);
        a->setEnabled(p.command == cmd::emailICM ? mail : any);
    }
    return menu;
}

void TICMList::runPopup(const QPoint& at) {
    QMenu* menu = popup();
    int chosen = showMenu ? showMenu(*menu, at) : 0;
    delete menu;
    if (chosen != 0 && command)
        command(chosen);
}

void TICMList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QListWidget::mousePressEvent(event);
        return;
    }
    // A left click at the same point, with the same keys, selects first.
    const QPointF pos = event->position();
    const QPointF global = event->globalPosition();
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton,
                      event->modifiers());
    QListWidget::mousePressEvent(&press);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton,
                        event->modifiers());
    QListWidget::mouseReleaseEvent(&release);
    event->accept();
    rightPressed = true;
    runPopup(global.toPoint());
}

void TICMList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton && rightPressed) {
        rightPressed = false;
        event->accept();
        return;
    }
    QListWidget::mouseReleaseEvent(event);
}

void TICMList::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // The mouse's popup came with its press already.
    if (event->reason() == QContextMenuEvent::Mouse)
        return;
    QRect r = visualItemRect(currentItem());
    QPoint at = r.isValid() ? r.center() : QPoint(0, 0);
    runPopup(viewport()->mapToGlobal(at));
}

} // namespace ui
