// The key table's readers and writers over the profile operations.
#include "config/configkeys.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdio>

#include "config/installsettings.h"
#include "config/linelist.h"
#include "config/settingsreport.h"
#include "platform/profile/profile.h"

namespace config {

namespace {

// One key a line, so that a key added or removed is one line of a diff.
// clang-format off
constexpr std::array<const configkey*, 30> table{
    &keys::mode,
    &keys::unplayed,
    &keys::numlines,
    &keys::soundoutdevice,
    &keys::soundindevice,
    &keys::screen,
    &keys::screenprompts,
    &keys::echocancel,
    &keys::weekdaysstart,
    &keys::weekdaysend,
    &keys::saturdaystart,
    &keys::saturdayend,
    &keys::sundaystart,
    &keys::sundayend,
    &keys::tollsaver,
    &keys::rings,
    &keys::maxrec,
    &keys::ogm,
    &keys::sendtoemail,
    &keys::mailboxOgm,
    &keys::emailsend,
    &keys::email,
    &keys::emailattach,
    &keys::emaildelete,
    &keys::remoteaccess,
    &keys::password,
    &keys::telforward,
    &keys::telforwardnumber,
    &keys::mwi,
    &keys::mwinotify,
};
// clang-format on

std::string read(std::string_view section, const configkey& k) {
    return platform::getProfileString(section, k.key, defaultOf(k), k.bufferSize, configFile);
}

// "off" in any letter case, with spaces around it.
bool isOffText(std::string_view value) {
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
        value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.remove_suffix(1);
    // The whole trimmed word must match, so " Off " passes while "office" does not and gets
    // reported by switchOf.
    if (value.size() != 3)
        return false;
    return std::toupper(static_cast<unsigned char>(value[0])) == 'O' &&
           std::toupper(static_cast<unsigned char>(value[1])) == 'F' &&
           std::toupper(static_cast<unsigned char>(value[2])) == 'F';
}

// The rules applied, and reported when they had to replace the value.
int numberOf(std::string_view section, const configkey& k, const std::string& text) {
    // The report only informs: n is returned whether or not the text was a plain number.
    int n = numberOfText(text);
    if (!isPlainNumber(text))
        reportReplaced(section, k.key, text, "is not a whole number; read as " + std::to_string(n));
    return n;
}

bool switchOf(std::string_view section, const configkey& k, const std::string& text) {
    // Anything without "ON" is off; the second test only decides whether to report it. An empty
    // value or "yes" is therefore off and reported, "off" is off silently.
    bool on = isOnText(text);
    if (!on && !isOffText(text))
        reportReplaced(section, k.key, text, "is neither on nor off; read as off");
    return on;
}

} // namespace

std::span<const configkey* const> allKeys() {
    return table;
}

std::string mailboxSection(int mailbox) {
    if (mailbox == -1)
        return generalMailboxSection;
    // The longest int gives "MailBox-2147483648", 18 characters and a terminator, so 32 is enough
    // for numbers outside 0..9 too.
    char name[32];
    std::snprintf(name, sizeof name, "MailBox%d", mailbox);
    return name;
}

bool isOnText(std::string_view value) {
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
    // value.
    for (std::size_t i = 0; i + 1 < value.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(value[i])) == 'O' &&
            std::toupper(static_cast<unsigned char>(value[i + 1])) == 'N')
            return true;
    }
    return false;
}

int numberOfText(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that INT_MIN fits; clamp instead of
    // overflowing on long digit runs.
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        // For "45" n goes 0, -4, -45. The clamp at one below INT_MIN keeps the next multiplication
        // well within long long while still marking the value as out of range.
        n = n * 10 - (value[i] - '0');
        if (n < static_cast<long long>(INT_MIN) - 1)
            n = static_cast<long long>(INT_MIN) - 1;
    }
    if (negative)
        return n < INT_MIN ? INT_MIN : static_cast<int>(n);
    // "2147483648" arrives as -2147483648, whose negation exceeds INT_MAX, so 2147483647 is
    // returned. With no digits n is still 0.
    return -n > INT_MAX ? INT_MAX : static_cast<int>(-n);
}

const char* switchText(bool on) {
    return on ? "on" : "off";
}

std::string defaultOf(const configkey& k) {
    // No default label, so a compiler can warn when a new dynamicdefault has no case. For the two
    // dynamic kinds `def` is ignored.
    switch (k.dyn) {
    case dynamicdefault::none:
        return k.def;
    case dynamicdefault::lineDevices:
        return std::to_string(lineDeviceCount());
    case dynamicdefault::remoteCode:
        return defaultRemoteCode();
    }
    return k.def;
}

std::string readText(const configkey& k) {
    return read(k.section, k);
}
bool readSwitch(const configkey& k) {
    return switchOf(k.section, k, readText(k));
}
int readNumber(const configkey& k) {
    return numberOf(k.section, k, readText(k));
}

// The text is passed on at full length; k.bufferSize limits only the reads, so a caller wanting
// the same text back must keep within it.
bool writeText(const configkey& k, std::string_view value) {
    return platform::writeProfileString(k.section, k.key, value, configFile);
}
bool writeSwitch(const configkey& k, bool on) {
    return writeText(k, switchText(on));
}
bool writeNumber(const configkey& k, int value) {
    return writeText(k, std::to_string(value));
}
// Passing no value removes the key, so the next read gives the default. Writing "" instead keeps
// the key present and its default unused.
bool removeKey(const configkey& k) {
    return platform::writeProfileString(k.section, k.key, std::nullopt, configFile);
}

// There is no fallback between mailboxes: a key absent from [MailBox3] gives the key's default,
// not the value in [MailBox].
std::string readMailboxText(int mailbox, const configkey& k) {
    return read(mailboxSection(mailbox), k);
}
bool readMailboxSwitch(int mailbox, const configkey& k) {
    return switchOf(mailboxSection(mailbox), k, readMailboxText(mailbox, k));
}
int readMailboxNumber(int mailbox, const configkey& k) {
    return numberOf(mailboxSection(mailbox), k, readMailboxText(mailbox, k));
}
bool writeMailboxText(int mailbox, const configkey& k, std::string_view value) {
    return platform::writeProfileString(mailboxSection(mailbox), k.key, value, configFile);
}
bool writeMailboxSwitch(int mailbox, const configkey& k, bool on) {
    return writeMailboxText(mailbox, k, switchText(on));
}

} // namespace config
