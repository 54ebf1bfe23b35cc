#include "ui/ivrdialogs.h"

#include "config/keymenu.h"
#include "ui/dlgbuild.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace ui {

namespace {

constexpr int playfileMax = 259;
constexpr int transferMax = 38;

// The limit counts UTF-16 units, not bytes: 38 letters "é" pass uncut and become 76 bytes of
// UTF-8.
std::string cut(const QLineEdit* e, int max) {
    return e->text().left(max).toStdString();
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The lambda keeps its own copy of help, so it outlives the constructor's argument. An empty help
// makes the button do nothing.
void connectHelp(QPushButton* b, QDialog* d, std::function<void(int)> help) {
    QObject::connect(b, &QPushButton::clicked, d, [help] {
        if (help)
            help(keyMenuHelpContext);
    });
}

} // namespace

// Returns an empty string when the user cancels, which browse() takes as no change.
QString pickWavFile(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getOpenFileName(parent, title, start,
                                        QStringLiteral("Wave Audio Files (*.wav)"), nullptr,
                                        QFileDialog::ReadOnly);
}

ivrplay_dlg::ivrplay_dlg(std::string g, int d, wavpicker p, QWidget* parent)
    : QDialog(parent), greeting(std::move(g)), digit(d), pick(std::move(p)) {
    setObjectName(QStringLiteral("ivrplay_dlg"));
    dlgbuild b(*this, 181, 43, "Select Wav File to Play");
    file = b.edit(131, 4, 8, 172, 12);
    file->setMaxLength(playfileMax);
    file->setAccessibleName(QStringLiteral("Wav File"));
    showText(file, qs(config::readEditorKey(greeting, digit).playfile));
    QPushButton* br = b.button(101, "&Browse", 74, 24, 50, 14);
    QPushButton* ok = b.button(1, "OK", 126, 24, 50, 14);
    ok->setDefault(true);
    connect(br, &QPushButton::clicked, this, [this] { browse(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void ivrplay_dlg::browse() {
    if (!pick)
        return;
    QString start = qs(config::readEditorKey(greeting, digit).playfile);
    QString picked = pick(this, QStringLiteral("Select Wav File"), start);
    if (picked.isEmpty())
        return;
    picked = picked.left(playfileMax);
    config::writeKeyPlayfile(greeting, digit, picked.toStdString());
    showText(file, picked); // written already
}

void ivrplay_dlg::accept() {
    if (textChanged(file))
        config::writeKeyPlayfile(greeting, digit, cut(file, playfileMax));
    QDialog::accept();
}

ivrotransfer_dlg::ivrotransfer_dlg(std::string g, int d, std::function<void(int)> help,
                                   QWidget* parent)
    : QDialog(parent), greeting(std::move(g)), digit(d) {
    setObjectName(QStringLiteral("ivrotransfer_dlg"));
    dlgbuild b(*this, 179, 68, "Enter Transfer Settings");
    transfer = b.edit(131, 60, 8, 116, 12);
    transfer->setMaxLength(transferMax);
    b.label("&Transfer", 4, 10, 54, 8, transfer);
    QGroupBox* g2 = b.group("Transfer &Method", 4, 24, 172, 24);
    dial = b.radio(g2, 163, QStringLiteral("Dial Sequence"), 10, 34, 76, 10);
    tapi = b.radio(g2, 164, QStringLiteral("SIP REFER Transfer"), 90, 34, 76, 10);
    tapi->setToolTip(QStringLiteral("Transfer by the telephone system (SIP REFER)"));
    tapi->setAccessibleDescription(tapi->toolTip());
    QPushButton* ok = b.button(1, "OK", 73, 52, 50, 14);
    ok->setDefault(true);
    QPushButton* h = b.button(101, "&Help", 126, 52, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connectHelp(h, this, std::move(help));

    config::editorkey k = config::readEditorKey(greeting, digit);
    showText(transfer, qs(k.transfer));
    dial->setChecked(k.dialSequence);
    tapi->setChecked(!k.dialSequence);
}

void ivrotransfer_dlg::accept() {
    if (textChanged(transfer))
        config::writeKeyTransfer(greeting, digit, cut(transfer, transferMax));
    config::writeKeyTransferMethod(greeting, digit, !dial->isChecked());
    QDialog::accept();
}

ivrctransfer_dlg::ivrctransfer_dlg(std::string g, int d, std::function<void(int)> help,
                                   QWidget* parent)
    : QDialog(parent), greeting(std::move(g)), digit(d) {
    setObjectName(QStringLiteral("ivrctransfer_dlg"));
    dlgbuild b(*this, 179, 117, "Enter Transfer Dial Settings");
    transfer = b.edit(131, 72, 8, 104, 12);
    accept_ = b.edit(132, 72, 24, 104, 12);
    reject_ = b.edit(133, 72, 40, 104, 12);
    for (QLineEdit* e : {transfer, accept_, reject_})
        e->setMaxLength(transferMax);
    b.label("&Transfer", 4, 10, 66, 8, transfer);
    b.label("&Complete Transfer", 4, 26, 66, 8, accept_);
    b.label("&Abort Transfer", 4, 42, 66, 8, reject_);
    QGroupBox* g2 = b.group("After Aborted Transfer", 4, 56, 172, 40);
    menu = b.radio(g2, 161, QStringLiteral("Play Main &Greeting Menu Again"), 10, 67, 160, 10);
    message = b.radio(g2, 162, QStringLiteral("Leave &Message in Mail Box #%1").arg(digit), 10, 81,
                      160, 10);
    QPushButton* ok = b.button(1, "OK", 73, 100, 50, 14);
    ok->setDefault(true);
    QPushButton* h = b.button(101, "&Help", 126, 100, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connectHelp(h, this, std::move(help));

    config::editorkey k = config::readEditorKey(greeting, digit);
    showText(transfer, qs(k.transfer));
    showText(accept_, qs(k.transferaccept));
    showText(reject_, qs(k.transferreject));
    menu->setChecked(k.menuAfterReject);
    message->setChecked(!k.menuAfterReject);
}

void ivrctransfer_dlg::accept() {
    if (textChanged(transfer))
        config::writeKeyTransfer(greeting, digit, cut(transfer, transferMax));
    if (textChanged(accept_))
        config::writeKeyTransferAccept(greeting, digit, cut(accept_, transferMax));
    if (textChanged(reject_))
        config::writeKeyTransferReject(greeting, digit, cut(reject_, transferMax));
    config::writeKeyAfterReject(greeting, digit, message->isChecked());
    QDialog::accept();
}

} // namespace ui
