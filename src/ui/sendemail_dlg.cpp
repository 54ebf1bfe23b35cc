#include "ui/sendemail_dlg.h"

#include "config/configkeys.h"
#include "ui/dialogunits.h"

#include <QLabel>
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

    auto* label = new QLabel(QStringLiteral("&Send to:"), this);
    label->setGeometry(du.rect(4, 10, 34, 8));
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("131"));
    edit->setAccessibleName(QStringLiteral("Email address"));
    edit->setGeometry(du.rect(40, 8, 136, 12));
    edit->setMaxLength(maxAddress);
    label->setBuddy(edit);
    // The key's default is an example, shown as a hint and never mailed to.
    const QString example = QString::fromUtf8(config::keys::sendtoemail.def);
    const QString stored = QString::fromStdString(config::readText(config::keys::sendtoemail));
    edit->setPlaceholderText(example);
    shown = stored == example ? QString() : stored;
    edit->setText(shown);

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
    const QString typed = edit->text().trimmed();
    // No address yet: there is nobody to mail to, the dialog stays.
    if (typed.isEmpty()) {
        edit->setFocus();
        return;
    }
    address = typed.toStdString();
    if (edit->text() != shown)
        config::writeText(config::keys::sendtoemail, address);
    QDialog::accept();
}

} // namespace ui
