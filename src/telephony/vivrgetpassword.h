// vIVRGetPassword: password entry for remote message access.
//
// After the tone it collects keys until they match the password of a mailbox
// whose remote access is on (mailboxes tried in the order -1, 0, 1, ... 9;
// the first match wins), then hands the call to vIVRRemotePlay for that
// mailbox. The check runs after every key, so no terminating key is used. '#'
// or '*' discards the entry; 8 keys without a match are a wrong entry too.
//
// Guessing is bounded: the third wrong entry in one call plays the invalid
// prompt and hangs up, and the remote-access lockout that all lines share
// (remotelockout.h) counts failures across calls, lines and restarts. While
// the lockout's delay runs an entry is not compared with the passwords: it
// goes on as a wrong one does, whatever the keys. An entry cut off by the end
// of the call counts as a wrong one. Entries and passwords are never logged.
//
// Password characters may be written as keypad letters: the key accepts the
// upper-cased password character as the table in passwordKeyAccepts says
// (the letter O on both 0 and 6).
#pragma once

#include "telephony/remotelockout.h"
#include "telephony/vivr.h"

#include <vector>

namespace telephony {

inline constexpr const char* promptInvalidPassword = "sysInv.wav";
// The most keys an entry holds; longer passwords can never be entered.
inline constexpr int maxPasswordKeys = 8;
// Wrong entries in one call after which the line hangs up.
inline constexpr int maxWrongPasswordEntries = 3;

// Whether keypad key `key` accepts password character `c`.
bool passwordKeyAccepts(char key, char c);
// Whether the entered keys match `password`: the same length, and each key
// accepts the password character in its place.
bool passwordMatches(const char* keys, const char* password);

// The mailboxes (-1 general, 0-9) whose remote access is on and whose code
// is still the installation's default one (or the built-in "7150"), in the
// order -1, 0, ... 9: codes that anyone who has read the manual may try.
std::vector<int> mailboxesOnDefaultCode();

class vIVRGetPassword : public vIVR {
public:
    void start() override;
    void press(char key) override;
    void playcomplete() override;
    // The call ended: an entry in progress counts as a wrong one.
    void disconnect() override;

    char digits[24] = {}; // the keys entered so far (at most 8)

private:
    // Counts a wrong entry; true when it was the last one allowed (the
    // invalid prompt then plays and the call is hung up after it).
    bool wrongEntry();
    // Ends the entry in progress (if any) as a failure for the lockout.
    void entryFailed();
    void clearDigits();
    remotelockout* lockout() const;

    bool hangingUp = false;           // the final invalid prompt is playing
    int localWrongEntries = 0;        // the count while the script has no line
    remotelockout::entryid entry = 0; // the entry in progress (0: none)
    bool entryChecked = false;        // some key of it was compared
};

} // namespace telephony
