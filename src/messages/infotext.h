// The info text of a message: the line of text kept in its record, built
// while the call runs and never longer than 79 characters. In order:
//   mailbox prefix  "#d " when left in voice mailbox d (0..9)
//   date and caller "YY-MM-DD hh:mm <caller> " from the message id
//   notes           "play <path>" / "TNF <target>" per key action, back to back;
//                   "no audio received" when nothing of the caller's arrived
//   length          " m:ss" for 4 seconds or more, else " No Message"
// e.g. "#2 13-02-05 15:34 No Caller ID  1:05". Every piece is appended cut to
// the room left. Pure functions on texts; no files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "messages/msgid.h"

namespace messages {

// Longest info text (the record is 80 bytes with its terminating zero).
inline constexpr std::size_t maxInfoText = 79;

// The caller piece made safe for a one-line record and log: every control
// character (below 0x20, and 0x7f) becomes '?'. The caller text comes from
// the line, i.e. from outside.
std::string safeCallerText(std::string_view caller);

// "%.2i-%.2i-%.2i %.2i:%.2i %s " of the id's date and time and the (made
// safe) caller text, cut to 79 characters.
std::string infoStart(msgid id, std::string_view caller);

// Appends `piece` to `text`, cut to the room left of 79 characters.
void appendPiece(std::string& text, std::string_view piece);
// The notes: "play " + path, "TNF " + target.
void appendPlayNote(std::string& text, std::string_view path);
void appendTransferNote(std::string& text, std::string_view target);
// "no audio received", always whole: earlier notes are cut to make room for
// it and for the longest length piece, so a silent recording is never passed
// off as a message.
void appendNoAudioNote(std::string& text);
// "TAKEN": the owner picked the call up during its message. Always whole, as
// the no-audio note: earlier notes are cut to make room for it and the
// longest length piece.
void appendTakenNote(std::string& text);

// Gives the text the prefix of voice mailbox `digit` (0..9): when it does
// not begin with '#', "#0 " and its first 76 characters; then the second
// character becomes the digit (a later choice replaces only the digit).
// A digit outside 0..9 leaves the text as it is.
void setMailboxPrefix(std::string& text, int digit);

// " m:ss" (minutes without leading zeros) for seconds >= 4, else " No Message".
std::string lengthPiece(int recordedSeconds);

// Whether a record of text `text` holds a message, i.e. its length piece
// says 4 seconds or more (" m:ss") and not " No Message". A text cut at 79
// characters before its length piece is whole counts as holding one unless
// what is left of the piece begins " No Message".
bool holdsMessage(std::string_view text);

// The mailbox of a text: the digit after a leading '#', or -1 (general) when
// the text does not begin with '#' followed by a digit.
int mailboxOfText(std::string_view text);

// Whether a record of text `text` belongs to mailbox `mailbox` (-1 general:
// the text does not begin with '#'; 0..9: it begins with '#' and the digit).
bool inMailbox(std::string_view text, int mailbox);

// wParam of the new-message notification (0x407): 0 without mailbox prefix,
// else the mailbox digit + 1 (1..10).
int notificationWParam(std::string_view text);

} // namespace messages
