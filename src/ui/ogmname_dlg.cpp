#include "ui/ogmname_dlg.h"

#include "ui/dlgbuild.h"

#include <QLineEdit>
#include <QPushButton>

namespace ui {

ogmname_dlg::ogmname_dlg(const QString& proposed, QWidget* parent)
    : QDialog(parent), result(proposed) {
    setObjectName(QStringLiteral("ogmname_dlg"));
    dlgbuild b(*this, 230, 23, "Name Out Going Message");
    box = b.edit(131, 4, 5, 112, 12);
    box->setMaxLength(greetingNameMax);
    showText(box, proposed);
    box->selectAll();
    QPushButton* ok = b.button(1, "OK", 122, 4, 50, 14);
    ok->setDefault(true);
    QPushButton* cancel = b.button(2, "Cancel", 176, 4, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ogmname_dlg::accept() {
    if (textChanged(box))
        result = box->text().left(greetingNameMax);
    QDialog::accept();
}

bool validGreetingName(const QString& name, QString& why) {
    if (name.isEmpty()) {
        why = QStringLiteral("An out-going message needs a name.");
        return false;
    }
    // The first offending character decides the message; `why` is left unchanged when the name
    // passes.
    for (QChar c : name) {
        if (c == u'/') {
            why = QStringLiteral("The name of an out-going message cannot contain \"/\".");
            return false;
        }
        if (c.category() == QChar::Other_Control) {
            why = QStringLiteral(
                "The name of an out-going message cannot contain control characters.");
            return false;
        }
    }
    return true;
}

} // namespace ui
