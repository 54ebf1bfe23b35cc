/*
 * Shows a one-line edit box filled from the configuration, and on OK passes an edited text both to
 * the caller's string and back to the configuration. The string is held by reference, so it must
 * outlive the dialog.
 */
#include "ui/sendemail_dlg.h"

#include "config/configkeys.h"
#include "ui/dialogunits.h"

#include <QLineEdit>
#include <QPushButton>

namespace ui {

namespace {
constexpr int maxAddress = 255;
}

sendemail_dlg::sendemail_dlg(std::string& addressBuffer, QWidget* parent)
    : QDialog(parent), address(addressBuffer) {
    setWindowTitle(QStringLiteral("Send In-Coming Message by Email"));
    setObjectName(QStringLiteral("sendemail_dlg"));
    setFont(dialogFont(8));
    const dialogunits du(font());
    setFixedSize(du.size(181, 43));

    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("131"));
    edit->setAccessibleName(QStringLiteral("Email address"));
    edit->setGeometry(du.rect(4, 8, 172, 12));
    edit->setMaxLength(maxAddress);
    edit->setText(QString::fromStdString(config::readText(config::keys::sendtoemail)));
    // accept() takes this flag as the sign of a user's edit, so the text loaded here must not
    // count as one.
    edit->setModified(false);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setGeometry(du.rect(72, 24, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setGeometry(du.rect(126, 24, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void sendemail_dlg::accept() {
    // An untouched box leaves the caller's string as it came, even where the box shows another
    // text. An edited one is trimmed first, and may be empty.
    if (edit->isModified()) {
        address = edit->text().trimmed().toStdString();
        config::writeText(config::keys::sendtoemail, address);
    }
    QDialog::accept();
}

} // namespace ui
