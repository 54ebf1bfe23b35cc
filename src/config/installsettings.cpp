// The installation's settings file in the program directory.
#include "config/installsettings.h"

#include "config/programdir.h"
#include "platform/base/fixedtext.h"
#include "platform/profile/profile.h"

namespace config {

std::string installSettingsPath() {
    return programFile(installSettingsFile);
}

std::string defaultRemoteCode() {
    // A path with '/' is used as it is by the profile layer, so this reads the
    // program directory's file and never the user's configuration folder.
    std::string code = platform::getProfileString(installSection, remoteCodeKey, builtInRemoteCode,
                                                  platform::shortValueSize, installSettingsPath());
    // An empty code would open every mailbox without a password of its own.
    if (code.empty())
        return builtInRemoteCode;
    return code;
}

bool writeDefaultRemoteCode(std::string_view code) {
    return platform::writeProfileString(installSection, remoteCodeKey, code, installSettingsPath());
}

} // namespace config
