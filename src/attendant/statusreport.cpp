#include "attendant/statusreport.h"

#include "attendant/attendant.h"
#include "attendant/callsinprogress.h"
#include "config/configkeys.h"
#include "config/settings.h"
#include "messages/store.h"
#include "messages/storespace.h"

#include <cctype>

namespace attendant {

std::string statusReport(const attendant& att, const std::function<std::string(int)>& lineState) {
    // The mode in force (the window may have changed it since the start).
    const char* mode = "on";
    switch (config::settings().mode) {
    case config::modeOff:
        mode = "off";
        break;
    case config::modeAuto:
        mode = "auto";
        break;
    case config::modeOn:
        break;
    }
    std::string out = std::string("answer mode: ") + mode + "\n";
    int open = 0;
    for (int j = 0; j < maxLines; ++j) {
        int device = att.lineDevice(j);
        if (device < 0)
            continue;
        ++open;
        out += "line " + std::to_string(j) + ": " + lineState(device) + "\n";
    }
    if (open == 0)
        out += "lines: none open\n";
    // What the window and the tray show of the lines that cannot take calls.
    for (const std::string& t : att.lineTroubles())
        out += "trouble: " + t + "\n";
    out += callsReport(att);
    std::size_t messages = messages::listMessages().size();
    std::string flag = config::readText(config::keys::unplayed);
    for (char& c : flag)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool unplayed = flag == "YES";
    out += "messages: " + std::to_string(messages) +
           " (new since they were last listened to: " + (unplayed ? "yes" : "no") + ")\n";
    if (std::string problem = ::messages::statusText(); !problem.empty())
        out += "recording: " + problem + "\n";
    return out;
}

} // namespace attendant
