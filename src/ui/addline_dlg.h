// addline_dlg: "Add Telephony Line Device" (dialog resource 3): picks one of
// the telephony service's line devices for a new line slot, and opens a
// telephony driver's set-up.
//
// Usage:
//     int device = -1;
//     addline_dlg d(app, device, parent);
//     if (d.exec() == QDialog::Accepted && device >= 0) config::addLine(device);
//
// GUI thread, which is the loop thread.
#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace telephony {
class LineApp;
}

namespace ui {

namespace addlinectl {
inline constexpr int devices = 201;
inline constexpr int drivers = 202;
inline constexpr int add = 1;
inline constexpr int setup = 102;
inline constexpr int cancel = 2;
} // namespace addlinectl

class addline_dlg : public QDialog {
public:
    // `result` receives the chosen device on OK (-1 when none is selected).
    addline_dlg(telephony::LineApp& app, int& result, QWidget* parent);

    void CmOk();
    void setupDriver();

    QComboBox* deviceBox;
    QComboBox* driverBox;
    QPushButton* addButton;
    QPushButton* setupButton;
    QPushButton* cancelButton;

private:
    void fill();
    void fillDevices();

    telephony::LineApp& app;
    int& result;
};

} // namespace ui
