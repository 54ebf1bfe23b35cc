#include "ui/devices_page.h"

#include "config/configkeys.h"
#include "config/linelist.h"
#include "platform/wave/wave.h"
#include "telephony/lineapp.h"
#include "ui/addline_dlg.h"
#include "ui/dlgbuild.h"
#include "ui/prompter.h"

#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>

namespace ui {

devices_page::devices_page(telephony::LineApp& lineApp, prompter& messageBoxes, QWidget* parent)
    : propertypage("&Devices", parent), app(lineApp), boxes(messageBoxes) {
    setObjectName(QStringLiteral("devices_page"));
    QGroupBox* linesGroup = group("&Line Devices (Voice Modems)", 4, 4, 192, 64);
    lineList = new QListWidget(this);
    groupLeadsTo(linesGroup, lineList);
    lineList->setObjectName(controlName(devicesctl::lines));
    lineList->setGeometry(du.rect(8, 14, 132, 48));
    lineList->setAccessibleName(QStringLiteral("Line Devices (Voice Modems)"));
    addButton = button(devicesctl::add, "Add", 142, 14, 50, 15);
    deleteButton = button(devicesctl::erase, "Delete", 142, 31, 50, 15);
    configureButton = button(devicesctl::configure, "Configure", 142, 48, 50, 15);

    QGroupBox* outGroup =
        group("Sound &Out Device (Sound Card for Play)", 4, 72, 192, 32, devicesctl::soundOutGroup);
    soundOut = combo(devicesctl::soundOut, 8, 84, 184, 60);
    groupLeadsTo(outGroup, soundOut);
    soundOut->setAccessibleName(QStringLiteral("Sound Out Device"));
    QGroupBox* inGroup = group("Sound &In Device (Sound Card for Record)", 4, 106, 192, 32);
    soundIn = combo(devicesctl::soundIn, 8, 118, 184, 60);
    groupLeadsTo(inGroup, soundIn);
    soundIn->setAccessibleName(QStringLiteral("Sound In Device"));

    connect(addButton, &QPushButton::clicked, this, [this] { addLine(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { delLine(); });
    connect(configureButton, &QPushButton::clicked, this, [this] { configLine(); });
}

void devices_page::SetupWindow() {
    resetLines();
    const std::pair<QComboBox*, platform::wavedir> boxesAndDirs[] = {
        {soundOut, platform::wavedir::output}, {soundIn, platform::wavedir::input}};
    for (const auto& [box, dir] : boxesAndDirs) {
        box->clear();
        // Devices are added from id 0 upwards, so a position in the box equals the device id. That
        // is why Apply can store the current index as it is.
        const unsigned n = app.wave.soundCardCount(dir);
        for (unsigned id = 0; id < n; ++id)
            box->addItem(QString::fromStdString(app.wave.deviceName(dir, id)));
        const int stored =
            config::readNumber(dir == platform::wavedir::output ? config::keys::soundoutdevice
                                                                : config::keys::soundindevice);
        // A stored number beyond the list selects nothing.
        box->setCurrentIndex(stored >= 0 && stored < box->count() ? stored : -1);
    }
}

// Rebuilds the rows and shownDevices together, so that both describe the same slots.
void devices_page::resetLines() {
    lineList->clear();
    shownDevices.clear();
    const int n = config::numLines();
    for (int j = 0; j < n; ++j) {
        // Zeroed for each slot, so no part of the previous name can remain.
        char name[32] = {};
        shownDevices.push_back(config::lineDevice(j));
        app.getName(name, shownDevices.back());
        lineList->addItem(QString::fromUtf8(name));
    }
    if (n > 0) {
        deleteButton->setEnabled(true);
        configureButton->setEnabled(true);
        lineList->setCurrentRow(n - 1);
        return;
    }
    // These hints are ordinary rows that can be selected, so the row count does not tell the
    // number of lines; delLine and configLine check against config::numLines() instead.
    lineList->addItem(QStringLiteral("To select a device, click Add ------->"));
    lineList->addItem(QStringLiteral("--- no devices selected ---"));
    deleteButton->setEnabled(false);
    configureButton->setEnabled(false);
    addButton->setFocus();
}

void devices_page::addLine() {
    // Stays -1 unless the dialog sets a device, so accepting without a choice changes nothing.
    int device = -1;
    addline_dlg dialog(app, device, this);
    if (dialog.exec() != QDialog::Accepted || device < 0)
        return;
    keepShownLines();
    // Counted after keepShownLines, which may itself store a list. The count is how a failed write
    // is noticed: with 2 slots before, anything but 3 afterwards is reported.
    const int before = config::numLines();
    config::addLine(device);
    if (config::numLines() != before + 1 && writeFailed)
        writeFailed();
    resetLines();
    // Posted last, when the stored list already has its new contents.
    app.postMain(msgResetLines, 0, 0);
}

void devices_page::delLine() {
    const int k = lineList->currentRow();
    if (k < 0 || k >= config::numLines())
        return;
    if (boxes.questionYesNo(this, QStringLiteral("Confirm Delete"),
                            QStringLiteral("Are you sure you want to remove this line device?")) !=
        boxanswer::yes)
        return;
    // k is a row of the list as shown. Storing that list first makes removeLine(k) take out the
    // slot the user picked.
    keepShownLines();
    const int before = config::numLines();
    config::removeLine(k);
    // Going from 3 slots to 2 is a success; any other count is reported.
    if (config::numLines() != before - 1 && writeFailed)
        writeFailed();
    resetLines();
    app.postMain(msgResetLines, 0, 0);
}

// With no stored line list every line device is a slot, so a device that a
// provider gained since the list was shown (a line set up from the add
// dialog) is a slot already. The list as shown is stored first: the change
// then applies to what the owner saw, and a new device is added once.
void devices_page::keepShownLines() {
    // An existing stored list is left alone, as the first test ends the condition. writeFailed is
    // tested because calling an empty std::function throws.
    if (!config::lineListStored() && !config::storeLines(shownDevices) && writeFailed)
        writeFailed();
}

void devices_page::configLine() {
    const int k = lineList->currentRow();
    if (k < 0 || k >= config::numLines())
        return;
    // The row is turned into the slot's device number, which setupConfig is given along with the
    // main window's handle.
    app.setupConfig(static_cast<unsigned long>(config::lineDevice(k)), app.mainWindow.hwndMain);
}

bool devices_page::Apply() {
    // With nothing selected the index is -1, and SetupWindow shows a negative number as no
    // selection.
    bool ok = config::writeNumber(config::keys::soundoutdevice, soundOut->currentIndex());
    // The call stands before "&& ok", so the input device is written even when the output device
    // could not be.
    ok = config::writeNumber(config::keys::soundindevice, soundIn->currentIndex()) && ok;
    return ok;
}

} // namespace ui
