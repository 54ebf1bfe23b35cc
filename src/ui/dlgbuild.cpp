#include "ui/dlgbuild.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace ui {

namespace {
// Called from the initialiser list, so the dialog has its font before du measures it.
QFont fontOf(QDialog& d) {
    d.setFont(dialogFont(8));
    return d.font();
}
} // namespace

namespace {

class groupshortcut final : public QObject {
public:
    groupshortcut(QGroupBox* group, QWidget* to) : QObject(group), target(to) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Shortcut || target == nullptr)
            return false;
        target->setFocus(Qt::ShortcutFocusReason);
        return true;
    }

private:
    QPointer<QWidget> target;
};

} // namespace

void groupLeadsTo(QGroupBox* group, QWidget* target) {
    group->installEventFilter(new groupshortcut(group, target));
}

void showText(QLineEdit* e, const QString& text) {
    e->setText(text);
    e->setProperty("openedWith", e->text());
}

bool textChanged(const QLineEdit* e) {
    return e->text() != e->property("openedWith").toString();
}

void nameById(QWidget* w, int id) {
    w->setObjectName(QString::number(id));
}

dlgbuild::dlgbuild(QDialog& dialog, int w, int h, const char* caption)
    : dlg(dialog), du(fontOf(dialog)) {
    dlg.setFixedSize(du.size(w, h));
    dlg.setWindowTitle(QString::fromUtf8(caption));
    QPalette pal = dlg.palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    dlg.setPalette(pal);
    dlg.setAutoFillBackground(true);
}

QPushButton* dlgbuild::button(int id, const char* text, int x, int y, int w, int h) {
    auto* b = new QPushButton(QString::fromUtf8(text), &dlg);
    nameById(b, id);
    b->setGeometry(du.rect(x, y, w, h));
    // Push buttons in a QDialog are auto-default otherwise, and Enter would press the focused one
    // instead of the default.
    b->setAutoDefault(false);
    return b;
}

QLineEdit* dlgbuild::edit(int id, int x, int y, int w, int h) {
    auto* e = new QLineEdit(&dlg);
    nameById(e, id);
    e->setGeometry(du.rect(x, y, w, h));
    return e;
}

QLabel* dlgbuild::label(const char* text, int x, int y, int w, int h, QWidget* buddy) {
    auto* l = new QLabel(QString::fromUtf8(text), &dlg);
    l->setGeometry(du.rect(x, y, w, h));
    if (buddy != nullptr)
        l->setBuddy(buddy);
    return l;
}

QGroupBox* dlgbuild::group(const char* text, int x, int y, int w, int h) {
    auto* g = new QGroupBox(QString::fromUtf8(text), &dlg);
    g->setGeometry(du.rect(x, y, w, h));
    return g;
}

QRadioButton* dlgbuild::radio(QWidget* group, int id, const QString& text, int x, int y, int w,
                              int h) {
    auto* r = new QRadioButton(text, group);
    nameById(r, id);
    // Template positions are the dialog's; the button lives in the group.
    QRect g = group->geometry();
    // The group must already be placed. With base units 7 x 13, a group at (7, 39) turns the
    // dialog position (18, 55) into (11, 16).
    r->setGeometry(du.rect(x, y, w, h).translated(-g.topLeft()));
    return r;
}

} // namespace ui
