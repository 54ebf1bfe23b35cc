// Message ids: seconds of local wall-clock time since 1970 at which the call
// was answered (moved past ids already taken), written in lower-case base 36
// ("0"-"9" then "a"-"z", no leading zeros) in the message's file names
// "icm" + id text + ".wav" / ".txt". 1360078491 (2013-02-05 15:34:51) is
// "mhr7a3".
//
// Usage:
//     std::string rec = messages::recordPath(id);   // <dir>/icmmhr7a3.txt
//     messages::msgid id = messages::idFromName("icmmhr7a3.txt");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace messages {

using msgid = std::uint32_t;

// The id in base 36 ("0" for 0).
std::string idText(msgid id);

// The id read back from a file name: the characters after the first three
// ("icm") taken as base-36 digits up to the first character that is not one
// ("0"-"9", "a"-"z", also "A"-"Z"). No digit gives 0; digits that would carry
// the value past 32 bits end the number as well.
msgid idFromName(std::string_view name);

// "icm" + idText(id) + ".txt" / ".wav", and the same in the program directory.
std::string recordName(msgid id);
std::string audioName(msgid id);
std::string recordPath(msgid id);
std::string audioPath(msgid id);

} // namespace messages
