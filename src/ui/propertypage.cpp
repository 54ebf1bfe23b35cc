#include "ui/propertypage.h"

#include "ui/wheelguard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace ui {

namespace {

constexpr int pagePointSize = 8;
constexpr int pageWidth = 200;
constexpr int pageHeight = 164;

template <class W>
W* place(W* w, int id, const dialogunits& du, int x, int y, int width, int height) {
    // Id 0 means unnamed: labels pass it, and groups do by default.
    if (id != 0)
        w->setObjectName(controlName(id));
    w->setGeometry(du.rect(x, y, width, height));
    return w;
}

} // namespace

QString controlName(int id) {
    return QString::number(id);
}

propertypage::propertypage(const char* tab, QWidget* parent)
    : QWidget(parent), tabText(QString::fromUtf8(tab)), du(dialogFont(pagePointSize)) {
    setFont(dialogFont(pagePointSize));
    setFixedSize(du.size(pageWidth, pageHeight));
}

void propertypage::ensureSetUp() {
    if (setUp)
        return;
    // Set before the call, so that a show event arriving while SetupWindow runs does not start it
    // again.
    setUp = true;
    SetupWindow();
}

void propertypage::showEvent(QShowEvent* event) {
    ensureSetUp();
    QWidget::showEvent(event);
}

// F1 is consumed here; passed on, it would reach the sheet as well and open the help a second
// time.
void propertypage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        Help();
        return;
    }
    QWidget::keyPressEvent(event);
}

void propertypage::Help() {
    if (showHelp)
        showHelp(helpContextSettings);
}

QGroupBox* propertypage::group(const char* text, int x, int y, int w, int h, int id) {
    return place(new QGroupBox(QString::fromUtf8(text), this), id, du, x, y, w, h);
}

QLabel* propertypage::label(const char* text, int x, int y, int w, int h) {
    auto* l = place(new QLabel(QString::fromUtf8(text), this), 0, du, x, y, w, h);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QPushButton* propertypage::button(int id, const char* text, int x, int y, int w, int h) {
    auto* b = place(new QPushButton(QString::fromUtf8(text), this), id, du, x, y, w, h);
    // Inside a dialog an auto-default button becomes the default once focused, and Enter would
    // press it instead of OK.
    b->setAutoDefault(false);
    return b;
}

QComboBox* propertypage::combo(int id, int x, int y, int w, int h) {
    auto* c = place(new QComboBox(this), id, du, x, y, w, h);
    // The template height is the dropped list's; the closed box keeps its own.
    c->resize(c->width(), c->sizeHint().height());
    c->setMaxVisibleItems(qMax(1, du.y(h) / qMax(1, c->fontMetrics().height())));
    guardWheel(c);
    return c;
}

QLineEdit* propertypage::edit(int id, int x, int y, int w, int h) {
    return place(new QLineEdit(this), id, du, x, y, w, h);
}

QCheckBox* propertypage::check(int id, const char* text, int x, int y, int w, int h) {
    return place(new QCheckBox(QString::fromUtf8(text), this), id, du, x, y, w, h);
}

QRadioButton* propertypage::radio(int id, const char* text, int x, int y, int w, int h) {
    return place(new QRadioButton(QString::fromUtf8(text), this), id, du, x, y, w, h);
}

} // namespace ui
