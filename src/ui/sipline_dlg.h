// sipline_dlg: "SIP Line", the set-up of one SIP line device (a section
// [device<N>] of telephony.ini): name, bind address and port, registrar,
// user, authentication user, password, the message-waiting subscribers'
// password, display name, transport, outbound proxy, dial domain, ring
// cadence and no-answer time, with the device's registration shown as it
// changes.
//
// The passwords are masked and never shown back: an empty box keeps the
// stored one. OK checks the values as the provider checks the file
// (readDeviceValues: what the dialog takes, the provider starts), writes the
// section (the file kept at mode 0600) and closes, or says why not and stays
// open.
//
// GUI thread, which is the loop thread.
#pragma once

#include "platform/telephony/sip/sipconfig.h"
#include "platform/telephony/sip/sipprovider.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimer;

namespace ui {

class prompter;

inline constexpr const char* sipLineTitle = "SIP Line";

// The registration state as the dialog shows it.
std::string registrationText(const platform::sip::devicestatus& s, bool hasRegistrar);

class sipline_dlg : public QDialog {
public:
    // `file` and `index`: where the device is kept; `current`: its settings
    // now; `status`: the device's state now (empty for a device not running
    // yet). `boxes` must outlive the dialog.
    sipline_dlg(std::string file, unsigned index, const platform::sip::sipdevice& current,
                std::function<platform::sip::devicestatus()> status, prompter& boxes,
                QWidget* parent);

    // The form's device, or the complaint about the first value that cannot
    // be used.
    bool formDevice(platform::sip::sipdevice& out, std::string& complaint) const;
    bool save();
    void showStatus();

    QLineEdit* name;
    QLineEdit* bind;
    QLineEdit* registrar;
    QLineEdit* user;
    QLineEdit* authUser;
    QLineEdit* password;
    QLineEdit* mwiPassword;
    QLineEdit* displayName;
    QComboBox* transport;
    QLineEdit* outboundProxy;
    QLineEdit* dialDomain;
    QSpinBox* ringSeconds;
    QSpinBox* noAnswerSeconds;
    QLineEdit* rtpPorts;
    QLabel* registration;

protected:
    void accept() override;

private:
    std::string file;
    unsigned index;
    platform::sip::sipdevice stored;
    std::function<platform::sip::devicestatus()> status;
    prompter& boxes;
    QTimer* refresh;
};

} // namespace ui
