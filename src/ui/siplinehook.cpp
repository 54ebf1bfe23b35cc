#include "ui/siplinehook.h"

#include "platform/profile/profile.h"
#include "platform/telephony/sip/sipconfig.h"
#include "platform/telephony/sip/sipprovider.h"
#include "ui/sipline_dlg.h"

#include <QApplication>

namespace ui {

namespace {

// How many [device<N>] sections the file has, in order from [device0] (a
// section counts when it holds any key of a device).
unsigned sectionsInFile(const std::string& file) {
    const std::string absent = "\x01";
    unsigned n = 0;
    for (; n < 32; ++n) {
        bool present = false;
        for (const char* key : platform::sip::deviceKeyNames())
            present = present || platform::getProfileString("device" + std::to_string(n), key,
                                                            absent, 256, file) != absent;
        if (!present)
            break;
    }
    return n;
}

} // namespace

platform::confighook sipConfigHook(std::string file, prompter& boxes) {
    return [file, &boxes](const platform::configrequest& r) -> platform::telresult {
        auto* sip = dynamic_cast<platform::sip::sipprovider*>(r.owner);
        if (!sip)
            return platform::errOperationUnavail;
        QWidget* parent = QApplication::activeModalWidget();
        if (r.what == platform::configrequest::kind::device) {
            const platform::sip::sipdevice* d = sip->deviceSettings(r.localDevice);
            if (!d)
                return platform::errBadDeviceId;
            const std::uint32_t local = r.localDevice;
            sipline_dlg dialog(
                file, local, *d, [sip, local] { return sip->deviceStatus(local); }, boxes, parent);
            if (dialog.exec() == QDialog::Accepted)
                sip->reload();
            return platform::telOk;
        }
        // A new device after the last section; the implicit local endpoint
        // of a file without sections is written as [device0] first, so that
        // it stays.
        unsigned index = sectionsInFile(file);
        if (index == 0) {
            if (!platform::sip::writeDevice(file, 0, platform::sip::defaultDevice()))
                return platform::errOperationFailed;
            index = 1;
        }
        platform::sip::sipdevice fresh = platform::sip::defaultDevice();
        fresh.name.clear();
        fresh.bind.port = 0;
        fresh.user = "kepora" + std::to_string(index);
        fresh.authUser = fresh.user;
        sipline_dlg dialog(file, index, fresh, {}, boxes, parent);
        // The new line is a device from now on (the service gives it the
        // next id when this returns).
        if (dialog.exec() == QDialog::Accepted)
            sip->reload();
        return platform::telOk;
    };
}

} // namespace ui
