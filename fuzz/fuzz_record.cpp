// Fuzz target for a message's record text (the 80-byte record's line of up
// to 79 characters), as the store and the windows read it back from disk
// (anyone who can write the program directory writes it): its mailbox, which
// mailboxes it belongs to, the notification it makes, and the edits made to
// it (a mailbox prefix, notes, the length). Whatever the text, an edited
// text keeps to 79 characters, a prefix makes it a mailbox's, and a caller
// text made safe has no control characters.
#include "fuzzscratch.h"

#include "messages/infotext.h"

#include <cstdint>
#include <string>
#include <string_view>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace messages;
    // A record is 80 bytes; its text ends at the first zero byte.
    std::string_view raw(reinterpret_cast<const char*>(data), size < 80 ? size : 80);
    std::string_view text = raw.substr(0, raw.find('\0'));

    int box = mailboxOfText(text);
    check(box >= -1 && box <= 9);
    if (box >= 0)
        check(inMailbox(text, box) && !inMailbox(text, -1));
    for (int m = -1; m <= 9; ++m)
        (void)inMailbox(text, m);
    (void)notificationWParam(text);

    std::string safe = safeCallerText(text);
    check(fuzz::oneLine(safe));

    std::string edited(text.substr(0, maxInfoText));
    for (int digit = 0; digit <= 9; ++digit) {
        setMailboxPrefix(edited, digit);
        check(edited.size() <= maxInfoText && mailboxOfText(edited) == digit);
    }
    appendPlayNote(edited, text);
    appendTransferNote(edited, text);
    appendPiece(edited, lengthPiece(static_cast<int>(size)));
    check(edited.size() <= maxInfoText);
    std::string start = infoStart(static_cast<msgid>(size * 2654435761u), text);
    check(start.size() <= maxInfoText);
    return 0;
}
