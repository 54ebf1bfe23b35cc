#include "attendant/statusreport.h"

#include "attendant/attendant.h"
#include "config/configkeys.h"
#include "messages/store.h"

#include <cctype>

namespace attendant {

std::string statusReport(const attendant& att, const std::function<std::string(int)>& lineState) {
    std::string out = "answer mode: " + config::readText(config::keys::mode) + "\n";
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
    std::size_t messages = messages::listMessages().size();
    std::string flag = config::readText(config::keys::unplayed);
    for (char& c : flag)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool unplayed = flag == "YES";
    out += "messages: " + std::to_string(messages) +
           " (new since they were last listened to: " + (unplayed ? "yes" : "no") + ")\n";
    return out;
}

} // namespace attendant
