// What the 80-byte record has no room for, kept beside it in a small file of
// its own: "icm" + id + ".inf" next to "icm" + id + ".txt". It holds the
// caller's display name, SIP address and number as the line believed them,
// and the played mark that tells a new message from an old one (the store's
// one unplayed flag says only that some message is unplayed).
//
// The file is lines "key=value" (keys name, uri, number, played); unknown
// keys are skipped, so later versions may add some. Values are cut to
// `detailValueSize` - 1 bytes and control characters become '?'. A message
// without the file (one filed before it existed, or whose file was lost)
// has no caller details and counts as new until it is played. The record
// stays the message: a details file never makes one, and a message without
// one shows what its record says.
//
// Usage:
//     messages::msgdetails d{"Anna Lee", "sip:+49301234567@pbx.example", "+49301234567"};
//     messages::writeDetails(messages::detailsPath(id), d);   // before the record
//     messages::markPlayed(entry);                            // played in the window
//     std::string who = messages::callerDisplay(messages::readDetails(entry));
//
// Loop thread only (the tool uses it on its own).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "messages/msgid.h"

namespace messages {

struct icmentry;

inline constexpr std::size_t detailValueSize = 256;

struct msgdetails {
    std::string name;    // the caller's display name, "" when none was given
    std::string uri;     // the caller's SIP (or tel) address, "" when unknown
    std::string number;  // the caller's number or user part, "" when unknown
    bool played = false; // played once in full or in part, by any means
};

// "icm" + idText(id) + ".inf" in the program directory; for a listed entry
// its record name with ".inf" for ".txt".
std::string detailsPath(msgid id);
std::string detailsPathOf(const icmentry& e);

// The file's bytes for `d`, and `d` read back from such bytes.
std::string detailsBytes(const msgdetails& d);
msgdetails parseDetails(std::string_view bytes);

// Writes atomically (owner-only, a link under the name refused). False when
// it cannot be written; the old file then stays whole.
bool writeDetails(std::string_view path, const msgdetails& d);
// The details at `path` (at most 4 KiB read; a FIFO or device refused). No
// file or an unreadable one gives empty details, not played.
msgdetails readDetails(std::string_view path);
msgdetails readDetails(const icmentry& e);

// Sets the played mark of a listed message, keeping its caller details.
// False when the file cannot be written.
bool markPlayed(const icmentry& e);

// How the owner reads the caller: "Anna Lee <+49 30 1234567>", or only the
// number or only the name; "" when the details name no one.
std::string callerDisplay(const msgdetails& d);

// New (not played) and old (played) messages of mailbox `mailbox` (-1
// general, 0..9), as a message-waiting lamp counts them: records of calls
// that left no message ("No Message") are not counted.
struct msgcounts {
    int newCount = 0;
    int oldCount = 0;
};
msgcounts countMailbox(int mailbox);
// Every mailbox's counts in one walk over the store: [0] the general
// mailbox, [1 + d] mailbox d.
std::array<msgcounts, 11> countAllMailboxes();

} // namespace messages
