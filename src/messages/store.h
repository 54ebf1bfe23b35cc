// The message store: the "icm*.txt" records (and their ".wav" recordings) in
// the program directory. A record's existence makes the message exist; there
// is no index. A record is exactly 80 bytes: the info text (at most 79
// characters), a zero byte, zero bytes to the end.
//
// Usage:
//     for (const messages::icmentry& e : messages::listMessages())
//         show(e.id, messages::recordTextOrDefault(e.name));
//     messages::deleteMessage(e);          // record first, then recording
//
// Listing gives the file names too: a file named "icm" + something that is
// not the canonical text of its id ("icmhello-1.txt", "icm0a.txt") is still
// a message, and only its name reaches it again. Callers that delete or read
// listed messages should use the entry, not idText(id).
//
// Records are written atomically (a temporary name that no listing matches,
// then a rename): a record is there whole or not at all. Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/msgid.h"

namespace messages {

inline constexpr const char* noInformationText = "no information available";

// One listed message.
struct icmentry {
    std::string name; // file name of its record, e.g. "icmmhr7a3.txt"
    msgid id;         // idFromName(name)
};

// The record bytes of a text: the text cut to 79 characters, then zeros to 80.
std::string recordBytes(std::string_view text);

// Writes the 80-byte record of `text` to `path` atomically. False (and no
// file, an old file left whole) when it cannot be written.
bool writeRecord(std::string_view path, std::string_view text);
bool writeRecord(msgid id, std::string_view text);

// The text of the record at `path`: its first 80 bytes with the 80th forced
// to zero, up to the first zero byte. A shorter file gives what it holds, a
// longer one only its first 80 bytes. Nullopt when it cannot be read.
std::optional<std::string> readRecordText(std::string_view path);
std::optional<std::string> readRecordText(msgid id);
// The same, or "no information available".
std::string recordTextOrDefault(msgid id);
std::string recordTextOrDefault(const icmentry& e);

// The one order of messages, for every listing and every walk over them
// (the message list, remote access, forwarding): the directory order, that
// is the order of the record names. For the names the store writes this is
// time order while the id texts have six digits, until 2038-12-24; from then
// on seven-digit names sort first. Keep any other listing (a cached one) in
// this order.
bool listedBefore(const icmentry& a, const icmentry& b);

// Every "icm*.txt" of the program directory, in listedBefore order. An
// unreadable directory gives none. Kept in memory while the directory is
// unchanged (listingcache.h): the shared form costs the same at any number
// of messages; the copy costs a copy.
std::shared_ptr<const std::vector<icmentry>> messageListing();
std::vector<icmentry> listMessages();

// The messages of mailbox `mailbox` (-1 general, 0..9), in the same order. A
// record that cannot be read counts as "no information available", i.e.
// general.
std::vector<icmentry> listMailbox(int mailbox);

// Deletes the record, then the recording and the details file; a file that cannot be deleted (or
// is absent) is passed over. The entry form deletes the listed record name
// and the same name with ".wav".
void deleteMessage(msgid id);
void deleteMessage(const icmentry& e);
// The same with each file handed first to `remove` (true: it is gone from
// the directory, e.g. moved to the desktop's trash); a file it cannot take
// is deleted.
void deleteMessage(const icmentry& e, const std::function<bool(const std::string& path)>& remove);

// The recording belonging to a listed record (its name with ".wav").
std::string audioPathOf(const icmentry& e);
std::string recordPathOf(const icmentry& e);

} // namespace messages
