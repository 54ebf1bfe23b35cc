// The main configuration file "orukepora.ini": every key in one table, and
// the readers and writers every part of the program uses for them.
//
// Nothing is cached. Each read goes to the file through the profile
// operations at the point of use, with the key's own default and buffer size
// (values are cut to 18 or 254 characters); each write goes straight back.
// A missing or unreadable file gives the defaults; a failed write (read-only
// file or folder) is lost and reported by a false result, which callers may
// ignore.
//
// Value kinds:
//   switch  written "on"/"off"; on when the upper-cased value contains "ON"
//           anywhere (so "yes" and "" are off; the default applies only when
//           the key is absent).
//   number  the leading integer: optional spaces and sign, then digits;
//           "45 seconds" reads 45, letters read 0; clamped to the int range.
//   text    as stored, cut to the key's buffer.
//   time    a time-of-day text for settings_class::convTodText.
//
// Usage:
//     int limit = config::readNumber(config::keys::maxrec);        // 30
//     bool mail = config::readMailboxSwitch(2, config::keys::emailsend);
//     config::writeText(config::keys::ogm, "Sales");
//
// The [settings] line list ("numlines", "line0", ...) has its own operations
// in config/linelist.h. Loop thread only.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/fixedtext.h"

namespace config {

// The file, by bare name: the profile layer resolves it to the user's
// configuration folder (platform::configDir()).
inline constexpr const char* configFile = "orukepora.ini";

// The [settings] section's name, and the general mailbox's section name.
inline constexpr const char* settingsSection = "settings";
inline constexpr const char* generalMailboxSection = "MailBox";

enum class valuekind { text, switchvalue, number, timeofday };

// Defaults that are not a fixed text but found at the point of use.
enum class dynamicdefault {
    none,        // `def` is the default
    lineDevices, // the number of line devices (see config/linelist.h)
    remoteCode,  // the installation's default remote-access code (config/installsettings.h)
};

// One key of the file.
struct configkey {
    const char* section;    // "settings", or "MailBox" for a key of every mailbox section
    const char* key;        // the key's name
    const char* def;        // the default when the key is absent (when dyn is none)
    std::size_t bufferSize; // read buffer, terminator included: 19 or 255
    valuekind kind;         // how the value is read
    dynamicdefault dyn;     // a default found at the point of use
    // True for the keys of [MailBox] and [MailBox0]..[MailBox9].
    constexpr bool perMailbox() const {
        return std::string_view(section) == std::string_view("MailBox");
    }
};

namespace keys {
// [settings]
inline constexpr configkey mode{"settings", "mode",          "on",
                                19,         valuekind::text, dynamicdefault::none};
inline constexpr configkey unplayed{"settings", "unplayed",      "no",
                                    19,         valuekind::text, dynamicdefault::none};
inline constexpr configkey numlines{"settings", "numlines",        "",
                                    19,         valuekind::number, dynamicdefault::lineDevices};
inline constexpr configkey soundoutdevice{"settings", "soundoutdevice",  "0",
                                          19,         valuekind::number, dynamicdefault::none};
inline constexpr configkey soundindevice{"settings", "soundindevice",   "0",
                                         19,         valuekind::number, dynamicdefault::none};
// Hear each message on the sound output while it is recorded, and with it
// the greeting and prompts of that call.
inline constexpr configkey screen{"settings",          "screen", "off", 19, valuekind::switchvalue,
                                  dynamicdefault::none};
inline constexpr configkey screenprompts{"settings", "screenprompts",        "off",
                                         19,         valuekind::switchvalue, dynamicdefault::none};
// Cancel the caller's echo from the speaker in the microphone on a picked-up
// call (off where the sound server's own echo canceller is chosen).
inline constexpr configkey echocancel{"settings", "echocancel",           "on",
                                      19,         valuekind::switchvalue, dynamicdefault::none};
inline constexpr configkey weekdaysstart{"settings", "weekdaysstart",      "09:00",
                                         19,         valuekind::timeofday, dynamicdefault::none};
inline constexpr configkey weekdaysend{"settings", "weekdaysend",        "17:00",
                                       19,         valuekind::timeofday, dynamicdefault::none};
inline constexpr configkey saturdaystart{"settings", "saturdaystart",      "09:00",
                                         19,         valuekind::timeofday, dynamicdefault::none};
inline constexpr configkey saturdayend{"settings", "saturdayend",        "12:00",
                                       19,         valuekind::timeofday, dynamicdefault::none};
inline constexpr configkey sundaystart{"settings", "sundaystart",        "00:00",
                                       19,         valuekind::timeofday, dynamicdefault::none};
inline constexpr configkey sundayend{"settings", "sundayend",          "00:00",
                                     19,         valuekind::timeofday, dynamicdefault::none};
inline constexpr configkey tollsaver{
    "settings", "tollsaver", "on", 19, valuekind::switchvalue, dynamicdefault::none};
inline constexpr configkey rings{"settings", "rings",           "0",
                                 19,         valuekind::number, dynamicdefault::none};
inline constexpr configkey maxrec{"settings", "maxrec",          "30",
                                  19,         valuekind::number, dynamicdefault::none};
inline constexpr configkey ogm{"settings", "ogm", "", 255, valuekind::text, dynamicdefault::none};
inline constexpr configkey sendtoemail{"settings", "sendtoemail",   "name@example.com",
                                       255,        valuekind::text, dynamicdefault::none};

// [MailBox], [MailBox0] .. [MailBox9]; `ogm` is used in the numbered ones only.
inline constexpr configkey mailboxOgm{"MailBox", "ogm",           "",
                                      255,       valuekind::text, dynamicdefault::none};
inline constexpr configkey emailsend{
    "MailBox", "emailsend", "off", 19, valuekind::switchvalue, dynamicdefault::none};
inline constexpr configkey email{"MailBox", "email",         "",
                                 255,       valuekind::text, dynamicdefault::none};
inline constexpr configkey emailattach{"MailBox", "emailattach",          "on",
                                       19,        valuekind::switchvalue, dynamicdefault::none};
inline constexpr configkey emaildelete{"MailBox", "emaildelete",          "off",
                                       19,        valuekind::switchvalue, dynamicdefault::none};
inline constexpr configkey remoteaccess{"MailBox", "remoteaccess",         "off",
                                        19,        valuekind::switchvalue, dynamicdefault::none};
inline constexpr configkey password{"MailBox", "password",      "",
                                    19,        valuekind::text, dynamicdefault::remoteCode};
inline constexpr configkey telforward{"MailBox", "telforward",           "off",
                                      19,        valuekind::switchvalue, dynamicdefault::none};
inline constexpr configkey telforwardnumber{"MailBox", "telforwardnumber", "",
                                            19,        valuekind::text,    dynamicdefault::none};
// Message-waiting lamps: who may subscribe to the mailbox's counts (SIP
// addresses separated by commas or spaces, "any-subscriber", or "none"; an
// empty value is "any-subscriber" for the general mailbox and "none" for the
// numbered ones), and addresses told without subscribing.
inline constexpr configkey mwi{"MailBox", "mwi", "", 255, valuekind::text, dynamicdefault::none};
inline constexpr configkey mwinotify{"MailBox", "mwinotify",     "",
                                     255,       valuekind::text, dynamicdefault::none};
} // namespace keys

// Every key above, [settings] first, in the order listed. The line slots
// "line0", "line1", ... are not in it (see config/linelist.h).
std::span<const configkey* const> allKeys();

// The section of mailbox `mailbox`: "MailBox" for -1 (the general mailbox),
// "MailBox%d" for 0..9. Other numbers also format as "MailBox%d".
std::string mailboxSection(int mailbox);

// Value conventions, for callers that read a text themselves.
bool isOnText(std::string_view value);    // upper-cased value contains "ON"
int numberOfText(std::string_view value); // the leading-integer rule
const char* switchText(bool on);          // "on" / "off"

// The default of `k` at this moment (the dynamic ones are looked up now).
std::string defaultOf(const configkey& k);

// [settings] keys (k.section is "settings").
std::string readText(const configkey& k);
bool readSwitch(const configkey& k);
int readNumber(const configkey& k);
bool writeText(const configkey& k, std::string_view value);
bool writeSwitch(const configkey& k, bool on);
bool writeNumber(const configkey& k, int value);
bool removeKey(const configkey& k);

// Mailbox keys (k.perMailbox()), in the section of `mailbox` (-1, 0..9).
std::string readMailboxText(int mailbox, const configkey& k);
bool readMailboxSwitch(int mailbox, const configkey& k);
int readMailboxNumber(int mailbox, const configkey& k);
bool writeMailboxText(int mailbox, const configkey& k, std::string_view value);
bool writeMailboxSwitch(int mailbox, const configkey& k, bool on);

} // namespace config
