// Building the info text of a message.
#include "messages/infotext.h"

#include <cstdio>

#include "platform/clock/clock.h"

namespace messages {

std::string safeCallerText(std::string_view caller) {
    std::string s(caller);
    for (char& c : s) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20,
        // turning UTF-8 letters into question marks.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    return s;
}

std::string infoStart(msgid id, std::string_view caller) {
    platform::walltime t = platform::brokenDown(id);
    char head[32];
    std::snprintf(head, sizeof head, "%.2i-%.2i-%.2i %.2i:%.2i ", t.year % 100, t.month, t.day,
                  t.hour, t.minute);
    std::string text(head);
    // The date part takes 15 characters, so a caller text of 64 or more fills all 79 and the space
    // after it is dropped.
    appendPiece(text, safeCallerText(caller));
    appendPiece(text, " ");
    return text;
}

void appendPiece(std::string& text, std::string_view piece) {
    // Without this, a text already over the limit would make the unsigned subtraction below wrap
    // and let the whole piece in.
    if (text.size() >= maxInfoText)
        return;
    text.append(piece.substr(0, maxInfoText - text.size()));
}

void appendPlayNote(std::string& text, std::string_view path) {
    appendPiece(text, "play ");
    appendPiece(text, path);
}

void appendTransferNote(std::string& text, std::string_view target) {
    appendPiece(text, "TNF ");
    appendPiece(text, target);
}

void appendNoAudioNote(std::string& text) {
    constexpr std::string_view note = "no audio received";
    const std::size_t room = maxInfoText - note.size() - lengthPiece(0).size();
    if (text.size() > room)
        text.resize(room);
    text.append(note);
}

void appendTakenNote(std::string& text) {
    constexpr std::string_view note = "TAKEN";
    const std::size_t room = maxInfoText - note.size() - lengthPiece(0).size();
    if (text.size() > room)
        text.resize(room);
    text.append(note);
}

void setMailboxPrefix(std::string& text, int digit) {
    if (digit < 0 || digit > 9)
        return;
    // A text of two or more characters starting with '#' counts as prefixed, whatever follows the
    // '#'. Otherwise 3 + 76 characters stay within the 79.
    if (text.size() < 2 || text[0] != '#')
        text = "#0 " + text.substr(0, maxInfoText - 3);
    text[1] = static_cast<char>('0' + digit);
}

std::string lengthPiece(int recordedSeconds) {
    if (recordedSeconds < 4)
        return " No Message";
    char piece[32];
    std::snprintf(piece, sizeof piece, " %i:%.2i", recordedSeconds / 60, recordedSeconds % 60);
    return piece;
}

bool holdsMessage(std::string_view text) {
    constexpr std::string_view none = " No Message";
    if (text.ends_with(none))
        return false;
    if (text.size() < maxInfoText)
        return true;
    // Cut at the room left: a piece " No M..." of at least " No" still says it.
    for (std::size_t k = none.size() - 1; k >= 3; --k)
        if (text.ends_with(none.substr(0, k)))
            return false;
    return true;
}

int mailboxOfText(std::string_view text) {
    if (text.size() >= 2 && text[0] == '#' && text[1] >= '0' && text[1] <= '9')
        return text[1] - '0';
    return -1;
}

bool inMailbox(std::string_view text, int mailbox) {
    // Stricter than mailboxOfText: "#x" gives -1 there, yet belongs to no mailbox here.
    if (mailbox == -1)
        return text.empty() || text[0] != '#';
    return mailbox >= 0 && mailbox <= 9 && mailboxOfText(text) == mailbox;
}

int notificationWParam(std::string_view text) {
    return mailboxOfText(text) + 1;
}

} // namespace messages
