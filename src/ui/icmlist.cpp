#include "ui/icmlist.h"

#include <QAbstractItemModel>
#include <QContextMenuEvent>
#include <QFont>
#include <QMenu>
#include <QMouseEvent>
#include <QProxyStyle>

#include <algorithm>
#include <chrono>

namespace ui {

namespace {

constexpr int idRole = Qt::UserRole;
constexpr int nameRole = Qt::UserRole + 1;

// The list's private message: run the next slice of the fill.
constexpr unsigned fillSliceMsg = 0x0400;
// How long one slice may hold the loop thread. Clock reads are cheap beside
// a record read or an insertion, but are still taken every few steps only.
constexpr auto sliceBudget = std::chrono::microseconds(3000);
constexpr unsigned stepsPerClockRead = 32;
// The merge sort starts from runs of this length, each sorted by insertion.
constexpr std::size_t runLength = 16;

bool sortsAfter(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) > 0;
}

// Counts steps and says when a slice's time is up.
class slicebudget {
public:
    slicebudget() : start(std::chrono::steady_clock::now()) {}
    bool spent() {
        if (++steps % stepsPerClockRead != 0)
            return false;
        return std::chrono::steady_clock::now() - start >= sliceBudget;
    }

private:
    std::chrono::steady_clock::time_point start;
    unsigned steps = 0;
};

struct popupitem {
    int command; // 0: a separator
    const char* text;
};
// The array order is the order shown in the popup.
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

TICMList::TICMList(QWidget* parent, platform::eventloop& eventLoop)
    : QListWidget(parent), loop(eventLoop) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // QListWidget's own sorting minds letter case: the order is kept here.
    setSortingEnabled(false);
    // Every entry is one line of text in the list's font: the view need not
    // measure each of 100 000 entries to lay them out.
    setUniformItemSizes(true);
    target = loop.createTarget([this](unsigned msg, std::uintptr_t, std::intptr_t) {
        if (msg == fillSliceMsg)
            fillSlice();
        return std::intptr_t{0};
    });
    // The index follows every removal, however the entries leave (deleting
    // an item, takeItem, clear).
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int i = first; i <= last; ++i) {
                    QString n = item(i)->data(nameRole).toString();
                    byName.remove(n);
                    if (filling())
                        removed.insert(n);
                }
            });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (filling())
            for (auto it = byName.cbegin(); it != byName.cend(); ++it)
                removed.insert(it.key());
        byName.clear();
    });
    showMenu = [](QMenu& menu, const QPoint& at) {
        QAction* chosen = menu.exec(at);
        return chosen ? chosen->data().toInt() : 0;
    };
}

TICMList::~TICMList() {
    // QListWidget's own destructor empties the model: this part is gone then.
    model()->disconnect(this);
    loop.destroyTarget(target);
}

QListWidgetItem* TICMList::add(const messages::icmentry& entry, const QString& text) {
    return insertAt(rowFor(text), entry, text);
}

int TICMList::rowFor(const QString& text) const {
    // The list is always in order: a binary search, after a look at the end
    // (where a fill's entries go).
    int n = count();
    if (n == 0 || !sortsAfter(item(n - 1)->text(), text))
        return n;
    int first = 0;
    int last = n - 1; // sorts after `text`
    while (first < last) {
        int mid = first + (last - first) / 2;
        if (sortsAfter(item(mid)->text(), text))
            last = mid;
        else
            first = mid + 1;
    }
    return first;
}

QListWidgetItem* TICMList::insertAt(int row, const messages::icmentry& entry, const QString& text) {
    auto* item = new QListWidgetItem(text);
    QString name = QString::fromStdString(entry.name);
    item->setData(idRole, QVariant::fromValue<qulonglong>(entry.id));
    item->setData(nameRole, name);
    insertItem(row, item);
    byName.insert(name, item);
    showDetails(*item, messages::readDetails(entry));
    return item;
}

void TICMList::fill(std::vector<messages::icmentry> entries) {
    stage = fillstage::idle;
    clear();
    listing = std::move(entries);
    rows.clear();
    spare.clear();
    removed.clear();
    next = 0;
    stage = fillstage::reading;
    rows.reserve(listing.size());
    fillSlice();
}

void TICMList::fillSlice() {
    if (!filling())
        return;
    const int before = count();
    bool done = false;
    switch (stage) {
    case fillstage::reading:
        if (readSome()) {
            stage = fillstage::sorting;
            width = 0;
            lo = 0;
        }
        break;
    case fillstage::sorting:
        if (sortSome()) {
            stage = fillstage::listing;
            next = 0;
            spare.clear();
            spare.shrink_to_fit();
        }
        break;
    case fillstage::listing:
        done = listSome();
        break;
    case fillstage::idle:
        return;
    }
    if (done) {
        stage = fillstage::idle;
        listing = {};
        rows = {};
        removed.clear();
    } else {
        // Whatever else waits (a call's events, the window's input and
        // painting) goes first: the loop yields to Qt between posts.
        loop.post(target, fillSliceMsg, 0, 0);
    }
    if ((done || count() != before) && filled)
        filled();
}

bool TICMList::readSome() {
    slicebudget budget;
    while (next < listing.size()) {
        const messages::icmentry& e = listing[next];
        rows.push_back({QString::fromStdString(messages::recordTextOrDefault(e)), e});
        ++next;
        if (budget.spent())
            return next == listing.size();
    }
    listing = {};
    return true;
}

bool TICMList::sortSome() {
    // A stable bottom-up merge sort whose place (`width`, the pair at `lo`,
    // `left`, `right`, `merged`) survives between slices. Width 0 is the first
    // pass: runs of runLength sorted in place by insertion.
    slicebudget budget;
    const std::size_t n = rows.size();
    if (width == 0) {
        while (lo < n) {
            std::size_t end = std::min(lo + runLength, n);
            for (std::size_t i = lo + 1; i < end; ++i)
                for (std::size_t j = i; j > lo && sortsAfter(rows[j - 1].text, rows[j].text); --j)
                    std::swap(rows[j - 1], rows[j]);
            lo = end;
            if (budget.spent() && lo < n)
                return false;
        }
        width = runLength;
        lo = left = merged = 0;
        right = std::min(width, n);
        spare.resize(n);
    }
    while (width < n) {
        const std::size_t mid = std::min(lo + width, n);
        const std::size_t hi = std::min(lo + 2 * width, n);
        while (merged < hi) {
            // The left run wins ties: equal texts keep their order.
            if (right >= hi || (left < mid && !sortsAfter(rows[left].text, rows[right].text)))
                spare[merged++] = std::move(rows[left++]);
            else
                spare[merged++] = std::move(rows[right++]);
            if (budget.spent() && merged < hi)
                return false;
        }
        lo = hi;
        if (lo >= n) {
            rows.swap(spare);
            width *= 2;
            lo = 0;
        }
        left = merged = lo;
        right = std::min(lo + width, n);
    }
    return true;
}

bool TICMList::listSome() {
    slicebudget budget;
    while (next < rows.size()) {
        pendingrow& r = rows[next++];
        QString name = QString::fromStdString(r.entry.name);
        // Listed meanwhile (a recovered message announced as new), or taken
        // out by the owner since: not listed again.
        if (!byName.contains(name) && !removed.contains(name))
            insertAt(rowFor(r.text), r.entry, r.text);
        if (budget.spent())
            return next == rows.size();
    }
    return true;
}

void TICMList::showDetails(QListWidgetItem& item, const messages::msgdetails& d) {
    QFont f = item.font();
    f.setBold(!d.played);
    item.setFont(f);
    QString who = QString::fromStdString(messages::callerDisplay(d));
    if (!d.uri.empty())
        who += (who.isEmpty() ? "" : "\n") + QString::fromStdString(d.uri);
    item.setToolTip(who);
}

messages::icmentry TICMList::entryOf(const QListWidgetItem& item) {
    return {item.data(nameRole).toString().toStdString(),
            static_cast<messages::msgid>(item.data(idRole).toULongLong())};
}

QListWidgetItem* TICMList::find(const std::string& name) const {
    return byName.value(QString::fromStdString(name), nullptr);
}

// Walks the rows from the top, so the result does not depend on the order in which the entries
// were selected.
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
    // The menu goes before the command runs; chosen is a plain number and needs nothing from it.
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
    // The base class gets the release too, so it sees a complete click and is not left with a
    // button held down.
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton,
                        event->modifiers());
    QListWidget::mouseReleaseEvent(&release);
    event->accept();
    // Set before the popup opens, because the menu runs its own event loop and the release can
    // arrive before runPopup() returns.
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
    // Without a current item the rectangle is invalid, and the popup opens at the viewport's top
    // left corner.
    QRect r = visualItemRect(currentItem());
    QPoint at = r.isValid() ? r.center() : QPoint(0, 0);
    runPopup(viewport()->mapToGlobal(at));
}

} // namespace ui
