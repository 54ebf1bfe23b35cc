// Fuzz target for the settings files read above the profile layer (the INI
// reader itself has fuzz_profile): telephony.ini's line devices (the file's
// shape, every device's values), a greeting's key menu as the answering
// script and the editor read it, and install.ini's remote-access code. The
// input is the content of each file in turn. Whatever it is, nothing
// crashes, every mistake is named in one line without control characters
// (the lines go to the log and the window), a device that starts has a
// usable address, and every text read keeps to its length.
#include "fuzzscratch.h"

#include "config/installsettings.h"
#include "config/keymenu.h"
#include "config/programdir.h"
#include "platform/telephony/sip/sipconfig.h"
#include "platform/telephony/sip/sipconfigcheck.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::check;
using fuzz::oneLine;
using fuzz::put;

// The program directory: the scratch folder, set once.
const std::string& scratch() {
    static const std::string& dir = []() -> const std::string& {
        const std::string& d = fuzz::scratchFolder("settings");
        config::setProgramDirectory(d);
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = scratch();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace platform::sip;

    // telephony.ini
    const std::string ini = dir + "/telephony.ini";
    if (!put(ini, input))
        return 0;
    devicefileshape shape = checkDeviceFile(input, "telephony.ini");
    for (const std::string& p : shape.problems)
        check(oneLine(p));
    std::vector<std::string> problems;
    std::vector<sipdevice> devices = loadDevices(ini, &problems);
    for (const std::string& p : problems)
        check(oneLine(p));
    check(devices.size() <= 32);
    for (const sipdevice& d : devices) {
        check(oneLine(d.invalid));
        if (!d.invalid.empty())
            continue;
        check(!d.bind.host.empty());
        check(!d.user.empty() && !d.authUser.empty());
    }

    // A greeting's key menu.
    if (!put(dir + "/ogmFuzz.ini", input))
        return 0;
    for (int digit : {-1, 0, 1, 5, 9, 10}) {
        config::scriptkey s = config::readScriptKey("Fuzz", digit);
        check(s.playfile.size() <= 259 && s.transfer.size() <= 38);
        check(s.transferaccept.size() <= 38 && s.transferreject.size() <= 38);
        if (digit < 0 || digit > 9)
            check(s.type == config::keytype::invalid);
        config::editorkey e = config::readEditorKey("Fuzz", digit);
        check(e.playfile.size() <= 259 && e.transfer.size() <= 38);
    }

    // install.ini
    if (!put(dir + "/install.ini", input))
        return 0;
    std::string code = config::defaultRemoteCode();
    check(!code.empty() && code.size() <= 18);
    return 0;
}
