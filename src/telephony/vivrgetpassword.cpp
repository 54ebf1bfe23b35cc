// Password entry for remote message access.
#include "telephony/vivrgetpassword.h"

#include "config/configkeys.h"
#include "config/installsettings.h"
#include "platform/base/log.h"
#include "telephony/line.h"
#include "telephony/lineaudio.h"
#include "telephony/vivrmain.h"
#include "telephony/vivrremoteplay.h"

#include <cstring>
#include <string>

namespace telephony {

namespace {

// Only ASCII a-z is changed, by arithmetic and not by locale; digits, punctuation and '\0' come
// back as they are.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The password characters each keypad digit accepts, besides the digit itself.
const char* const keypadLetters[10] = {
    " .O",  // 0
    "QZ",   // 1
    "ABC",  // 2
    "DEF",  // 3
    "GHI",  // 4
    "JKL",  // 5
    "MNO",  // 6
    "PQRS", // 7
    "TUV",  // 8
    "WXYZ", // 9
};

} // namespace

// Key '6' accepts 'o': it is raised to 'O', which stands in "MNO". Key '0' accepts it too, through
// " .O".
bool passwordKeyAccepts(char key, char c) {
    c = upper(c);
    if (key >= '0' && key <= '9') {
        if (c == key)
            return true;
        // strchr also finds the terminating zero of a string, so '\0' has to be ruled out first or
        // every digit key would accept it.
        return c != '\0' && std::strchr(keypadLetters[key - '0'], c) != nullptr;
    }
    // The keypad tones A to D stand only for their own letter, in either case; '#' and '*' accept
    // nothing.
    char k = upper(key);
    if (k >= 'A' && k <= 'D')
        return c == k;
    return false;
}

// "2255" matches "Call": 2 takes C and A, 5 takes both Ls. No keys match nothing, so a mailbox
// with an empty password cannot be opened.
bool passwordMatches(const char* keys, const char* password) {
    if (keys == nullptr || password == nullptr)
        return false;
    std::size_t n = std::strlen(keys);
    if (n == 0 || n != std::strlen(password))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!passwordKeyAccepts(keys[i], password[i]))
            return false;
    return true;
}

std::vector<int> mailboxesOnDefaultCode() {
    std::vector<int> out;
    const std::string codes[] = {config::defaultRemoteCode(), config::builtInRemoteCode};
    for (int mailbox = -1; mailbox <= 9; ++mailbox) {
        if (!config::readMailboxSwitch(mailbox, config::keys::remoteaccess))
            continue;
        std::string password = config::readMailboxText(mailbox, config::keys::password);
        for (const std::string& code : codes) {
            // A default code counts as still in use when its keys would open the mailbox, not just
            // when the text is equal: "P150" is listed because 7 accepts P. The break keeps a
            // mailbox that fits both codes from being listed twice.
            if (password == code || passwordMatches(code.c_str(), password.c_str())) {
                out.push_back(mailbox);
                break;
            }
        }
    }
    return out;
}

void vIVRGetPassword::clearDigits() {
    std::memset(digits, 0, sizeof digits);
}

// Null while the script has no line; callers then go on without any lockout.
remotelockout* vIVRGetPassword::lockout() const {
    return callLine ? &callLine->App.lockout : nullptr;
}

void vIVRGetPassword::entryFailed() {
    // Read before wrongEntry raises it, so a count of 0 marks the first failure of the call.
    const int& count = callLine ? callLine->wrongPasswordEntries : localWrongEntries;
    if (remotelockout* l = lockout())
        l->entryFailed(entry, entryChecked, count == 0, callLine->callerId);
    entry = 0;
    entryChecked = false;
}

// The count is kept on the line when there is one, so a new password script in the same call does
// not bring a zero count of its own. Entries 1 and 2 return false; the third sets hangingUp, and
// playcomplete hangs up once the prompt has ended.
bool vIVRGetPassword::wrongEntry() {
    entryFailed();
    int& count = callLine ? callLine->wrongPasswordEntries : localWrongEntries;
    ++count;
    platform::logLine("line", "remote access: wrong entry " + std::to_string(count) + " of " +
                                  std::to_string(maxWrongPasswordEntries));
    if (count < maxWrongPasswordEntries)
        return false;
    hangingUp = true;
    playFile(callLine, promptInvalidPassword);
    return true;
}

void vIVRGetPassword::start() {
    // A restart after 10 idle seconds discards a partial entry: that counts
    // as a wrong entry, or waiting would allow endless guessing.
    bool hadEntry = digits[0] != '\0';
    clearDigits();
    if (hadEntry && wrongEntry())
        return;
    playFile(callLine, promptTone);
}

void vIVRGetPassword::press(char key) {
    // Keys pressed during the final prompt are dropped, so no further guess gets in before the
    // hang-up.
    if (hangingUp)
        return;
    if (key == '#' || key == '*') {
        bool hadEntry = digits[0] != '\0';
        clearDigits();
        if (hadEntry && wrongEntry())
            return;
        playFile(callLine, promptInvalidPassword);
        return;
    }
    std::size_t n = std::strlen(digits);
    // Keeps the two writes below inside digits, whatever it holds on entry.
    if (n >= static_cast<std::size_t>(maxPasswordKeys)) {
        clearDigits();
        n = 0;
    }
    if (n == 0) {
        // The first key opens an entry with the lockout; the following keys share its number until
        // it matches or fails.
        entry = lockout() ? lockout()->beginEntry() : 0;
        entryChecked = false;
    }
    digits[n] = key;
    digits[n + 1] = '\0';
    // During the lockout's delay the keys go on as for a wrong entry.
    bool compare = lockout() == nullptr || lockout()->mayCheck(entry);
    // One compared key is enough to mark the whole entry as checked when it is reported as failed.
    entryChecked = entryChecked || compare;
    // Because every key triggers a comparison, a short password is taken at its last key: with
    // "12" on one mailbox and "1234" on another, the second key already opens the first.
    for (int mailbox = -1; compare && mailbox <= 9; ++mailbox) {
        if (!config::readMailboxSwitch(mailbox, config::keys::remoteaccess))
            continue;
        std::string password = config::readMailboxText(mailbox, config::keys::password);
        if (!passwordMatches(digits, password.c_str()))
            continue;
        platform::logLine("line", "remote access to mailbox " + std::to_string(mailbox));
        if (remotelockout* l = lockout())
            l->entryMatched(entry);
        // Cleared before the switch, so that ending this script cannot report the successful entry
        // as a failure.
        entry = 0;
        clearDigits();
        if (callLine) {
            // Deletes this script: nothing of it may be touched afterwards.
            callLine->switchScript(new vIVRRemotePlay(mailbox));
        }
        return;
    }
    if (std::strlen(digits) >= static_cast<std::size_t>(maxPasswordKeys)) {
        clearDigits();
        if (wrongEntry())
            return;
        playFile(callLine, promptInvalidPassword);
    }
}

void vIVRGetPassword::disconnect() {
    // A caller who hangs up before the entry is over has still tried it.
    if (digits[0] != '\0')
        entryFailed();
    clearDigits();
}

// Other prompts need no follow-up here: the script simply waits for keys.
void vIVRGetPassword::playcomplete() {
    if (hangingUp && callLine)
        callLine->hangUp();
}

} // namespace telephony
