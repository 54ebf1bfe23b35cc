#include "ui/settingssheet.h"

#include "config/configkeys.h"
#include "config/settings.h"
#include "platform/profile/profile.h"
#include "ui/answer_page.h"
#include "ui/devices_page.h"
#include "ui/mailbox_page.h"
#include "ui/prompter.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ui {

settingssheet::settingssheet(const settingsservices& s, QWidget* parent)
    : QDialog(parent), services(s) {
    setObjectName(QStringLiteral("settingssheet"));
    setWindowTitle(QString::fromUtf8(settingsTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    tabs = new QTabWidget(this);
    devices = new devices_page(services.app, services.boxes);
    answering = new answer_page();
    mailboxes = new mailbox_page(services.greetingDir, services.boxes);
    mailboxes->mailAvailable = services.mailAvailable;
    if (services.mailServerDialog)
        mailboxes->mailServerDialog = [this] { services.mailServerDialog(this); };
    devices->writeFailed = [this] { reportUnsaved(); };
    mailboxes->writeFailed = [this] { reportUnsaved(); };
    for (propertypage* p : pages()) {
        p->showHelp = services.showHelp;
        tabs->addTab(p, p->tabText);
    }
    tabs->setCurrentIndex(0);
    layout->addWidget(tabs);
    // No apply-now button.
    buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { Help(); });
    // The first page is set up as the sheet opens, as it is shown first.
    devices->ensureSetUp();
}

settingssheet::~settingssheet() = default;

std::vector<propertypage*> settingssheet::pages() const {
    return {devices, answering, mailboxes};
}

void settingssheet::Help() {
    if (services.showHelp)
        services.showHelp(helpContextSettings);
}

void settingssheet::accept() {
    // Each OK tries every write afresh: an earlier failure is not kept.
    if (mailboxes->propertypage::shown() && !mailboxes->Acceptable())
        return;
    bool ok = true;
    for (propertypage* p : pages()) {
        if (p->shown())
            ok = p->Apply() && ok;
    }
    if (!ok) {
        reportUnsaved();
        return;
    }
    QDialog::accept();
}

void settingssheet::reportUnsaved() {
    services.boxes.warning(
        this, QString::fromUtf8(settingsTitle),
        QStringLiteral("The settings could not be saved: %1 cannot be written (a read-only "
                       "folder or a full disk?). The file keeps its earlier settings.")
            .arg(QString::fromStdString(platform::profilePath(config::configFile))));
}

// Serves F1 when the focus is outside a page, as on the tab bar or the buttons.
void settingssheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        Help();
        return;
    }
    QDialog::keyPressEvent(event);
}

void installSettingsSheet(const settingsservices& services) {
    // The hook keeps its own copy of the services, but app and boxes in it are still references:
    // both must outlive the hook, or removeSettingsSheet must come first.
    config::settings().editHook = [services](void* parent) {
        settingssheet sheet(services, static_cast<QWidget*>(parent));
        return sheet.exec() == QDialog::Accepted;
    };
}

void removeSettingsSheet() {
    if (config::settingsInstalled())
        config::settings().editHook = {};
}

} // namespace ui
