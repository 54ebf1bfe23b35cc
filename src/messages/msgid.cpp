// Message ids in base 36 and the file names made from them.
#include "messages/msgid.h"

#include <algorithm>
#include <limits>

#include "config/programdir.h"

namespace messages {

namespace {

// The value of a base-36 digit, or -1.
int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string idText(msgid id) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string t;
    // Yields the lowest digit first, hence the reverse: 46 gives 'a', then '1', so "1a". Testing
    // at the end lets 0 produce one digit.
    do {
        t += digits[id % 36];
        id /= 36;
    } while (id != 0);
    std::reverse(t.begin(), t.end());
    return t;
}

msgid idFromName(std::string_view name) {
    // The substr(3) below would throw on a name shorter than three characters.
    if (name.size() <= 3)
        return 0;
    std::uint64_t value = 0;
    for (char c : name.substr(3)) {
        int d = digitValue(c);
        if (d < 0)
            break;
        // Worked in 64 bits so that a value past 32 bits shows before it is stored: of "zzzzzzz"
        // the first six digits make 2176782335, the seventh would pass the limit, and the
        // six-digit value is returned.
        std::uint64_t next = value * 36 + static_cast<std::uint64_t>(d);
        if (next > std::numeric_limits<msgid>::max())
            break;
        value = next;
    }
    return static_cast<msgid>(value);
}

std::string recordName(msgid id) {
    return "icm" + idText(id) + ".txt";
}
std::string audioName(msgid id) {
    return "icm" + idText(id) + ".wav";
}
std::string recordPath(msgid id) {
    return config::programFile(recordName(id));
}
std::string audioPath(msgid id) {
    return config::programFile(audioName(id));
}

} // namespace messages
