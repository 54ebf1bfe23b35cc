// settingssheet: "Kepora Settings", the modal sheet of the devices,
// answering and voice mailboxes pages (in that order, the devices page
// first), with OK, Cancel and Help.
//
// OK applies every page that was shown, in page order, and closes; when a
// write fails the sheet says so and stays open (the file keeps its old
// contents for what could not be written). Cancel or the close box applies
// none. Help and F1 open the help at context 102.
//
// Usage (the application installs it as settings_class::edit's hook):
//     settingssheet sheet(services, parent);
//     bool ok = sheet.exec() == QDialog::Accepted;
//
// GUI thread, which is the loop thread.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QDialogButtonBox;
class QTabWidget;

namespace telephony {
class LineApp;
}

namespace ui {

class answer_page;
class devices_page;
class mailbox_page;
class prompter;
class propertypage;

// What the sheet's pages work with.
struct settingsservices {
    telephony::LineApp& app; // line devices, drivers, sound devices, main window
    prompter& boxes;         // message boxes
    std::string greetingDir; // the folder of the ogm*.wav greetings
    std::function<void(int context)> showHelp;
    std::function<bool()> mailAvailable;                   // can mail be sent now
    std::function<void(QWidget* parent)> mailServerDialog; // empty: no such button
};

inline constexpr const char* settingsTitle = "Kepora Settings";

class settingssheet : public QDialog {
public:
    settingssheet(const settingsservices& services, QWidget* parent);
    ~settingssheet() override;

    void Help();

    QTabWidget* tabs;
    devices_page* devices;
    answer_page* answering;
    mailbox_page* mailboxes;
    QDialogButtonBox* buttons;

    // The pages in page order.
    std::vector<propertypage*> pages() const;

protected:
    void accept() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reportUnsaved();

    settingsservices services;
};

// Makes settings_class::edit show the sheet; removeSettingsSheet undoes it.
void installSettingsSheet(const settingsservices& services);
void removeSettingsSheet();

} // namespace ui
