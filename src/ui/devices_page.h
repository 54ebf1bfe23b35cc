// devices_page: the settings sheet's "&Devices" page (dialog resource 2):
// the configured line slots, with Add, Delete and Configure, and the sound
// card's devices for playing and recording on the computer.
//
// Add and Delete write the line list at once and tell the main window to
// reopen its lines (0x406); the sound device choices are written on Apply.
// GUI thread, which is the loop thread.
#pragma once

#include "ui/propertypage.h"

#include <vector>

class QComboBox;
class QListWidget;
class QPushButton;

namespace telephony {
class LineApp;
}

namespace ui {

class prompter;

namespace devicesctl {
inline constexpr int lines = 214;
inline constexpr int add = 119;
inline constexpr int erase = 107;
inline constexpr int configure = 102;
inline constexpr int soundOut = 203;
inline constexpr int soundOutGroup = 230;
inline constexpr int soundIn = 204;
} // namespace devicesctl

// Posted to the main window after a line slot was added or removed.
inline constexpr unsigned msgResetLines = 0x406;

class devices_page : public propertypage {
public:
    // `app` and `boxes` must outlive the page.
    devices_page(telephony::LineApp& app, prompter& boxes, QWidget* parent = nullptr);

    void SetupWindow() override;
    bool Apply() override;

    void resetLines();
    void addLine();
    void delLine();
    void configLine();

    // Told when a line list change could not be written.
    std::function<void()> writeFailed;

    QListWidget* lineList;
    QPushButton* addButton;
    QPushButton* deleteButton;
    QPushButton* configureButton;
    QComboBox* soundOut;
    QComboBox* soundIn;

private:
    void keepShownLines();

    telephony::LineApp& app;
    prompter& boxes;
    std::vector<int> shownDevices; // the slots' devices as last listed
};

} // namespace ui
