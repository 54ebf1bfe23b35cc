#include "ui/addline_dlg.h"

#include "telephony/lineapp.h"
#include "ui/dialogunits.h"
#include "ui/propertypage.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <vector>

namespace ui {

namespace {

// The sizes and positions are in dialog units, which scale with the font.
constexpr int dialogPointSize = 8;
constexpr int dialogWidth = 195;
constexpr int dialogHeight = 156;

const char* const setupText =
    "If you do not see your telephone line in the above pull down list, it has not been set "
    "up yet.\r\rEither choose SIP below and click Setup to enter the line's registrar, user "
    "and password, or refer to the documentation of your telephone service for more "
    "information.";

} // namespace

addline_dlg::addline_dlg(telephony::LineApp& lineApp, int& chosen, QWidget* parent)
    : QDialog(parent), app(lineApp), result(chosen) {
    setObjectName(QStringLiteral("addline_dlg"));
    setWindowTitle(QStringLiteral("Add Telephony Line Device"));
    setFont(dialogFont(dialogPointSize));
    const dialogunits du(font());
    setFixedSize(du.size(dialogWidth, dialogHeight));

    auto place = [&](QWidget* w, int id, int x, int y, int width, int height) {
        if (id != 0)
            w->setObjectName(controlName(id));
        w->setGeometry(du.rect(x, y, width, height));
    };
    auto* devicesLabel = new QLabel(QStringLiteral(" &Line Devices and Voice Modems"), this);
    place(devicesLabel, 0, 4, 4, 128, 8);
    deviceBox = new QComboBox(this);
    place(deviceBox, addlinectl::devices, 6, 14, 126, 60);
    deviceBox->resize(deviceBox->width(), deviceBox->sizeHint().height());
    devicesLabel->setBuddy(deviceBox);
    addButton = new QPushButton(QStringLiteral("&Add Device"), this);
    place(addButton, addlinectl::add, 134, 14, 56, 13);
    addButton->setDefault(true);

    auto* box = new QGroupBox(QStringLiteral("Line Setup Information"), this);
    place(box, 0, 4, 32, 188, 72);
    // "\r\r" is the template's paragraph break.
    auto* text = new QLabel(
        QString::fromUtf8(setupText).replace(QStringLiteral("\r\r"), QStringLiteral("\n\n")), this);
    place(text, 0, 10, 42, 176, 58);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);

    auto* driversLabel = new QLabel(QStringLiteral(" &Telephone Line Providers"), this);
    place(driversLabel, 0, 4, 108, 128, 8);
    driverBox = new QComboBox(this);
    place(driverBox, addlinectl::drivers, 6, 118, 126, 60);
    driverBox->resize(driverBox->width(), driverBox->sizeHint().height());
    driversLabel->setBuddy(driverBox);
    setupButton = new QPushButton(QStringLiteral("&Setup"), this);
    place(setupButton, addlinectl::setup, 134, 118, 56, 13);
    setupButton->setAutoDefault(false);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    place(cancelButton, addlinectl::cancel, 136, 140, 54, 14);
    cancelButton->setAutoDefault(false);

    connect(addButton, &QPushButton::clicked, this, [this] { CmOk(); });
    connect(setupButton, &QPushButton::clicked, this, [this] { setupDriver(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { reject(); });
    fill();
}

// Each driver carries its permanent provider id as item data, which setupDriver needs. If the list
// cannot be read the box stays empty and nothing is selected.
void addline_dlg::fill() {
    fillDevices();
    std::vector<platform::providerentry> providers;
    if (app.service.getProviderList(platform::telApiVersion, providers) == platform::telOk) {
        for (const platform::providerentry& p : providers)
            driverBox->addItem(QString::fromStdString(p.fileName), p.permanentProviderId);
    }
    driverBox->setCurrentIndex(driverBox->count() > 0 ? 0 : -1);
}

// Every device from 0 upwards gets an entry, even if its name is empty; skipping one would shift
// the numbers that CmOk returns.
void addline_dlg::fillDevices() {
    deviceBox->clear();
    const int count = app.countDevices();
    for (int d = 0; d < count; ++d) {
        char name[32] = {};
        app.getName(name, d);
        deviceBox->addItem(QString::fromUtf8(name));
    }
    deviceBox->setCurrentIndex(deviceBox->count() > 0 ? 0 : -1);
}

void addline_dlg::CmOk() {
    // With no devices this is -1 and the dialog is still accepted, so the caller has to check the
    // value as well as the result of exec.
    result = deviceBox->currentIndex();
    accept();
}

void addline_dlg::setupDriver() {
    int pos = driverBox->currentIndex();
    if (pos < 0)
        return;
    // Taken before the driver's dialog opens, to tell whether a device was added. With 2 before
    // and 3 after, index 2 is selected; otherwise the choice falls back to the first device, as
    // fillDevices sets it.
    const int before = deviceBox->count();
    app.service.configProvider(app.mainWindow.hwndMain, driverBox->itemData(pos).toUInt());
    // A line the driver's dialog set up is listed at once, and chosen.
    fillDevices();
    if (deviceBox->count() > before)
        deviceBox->setCurrentIndex(deviceBox->count() - 1);
}

} // namespace ui
