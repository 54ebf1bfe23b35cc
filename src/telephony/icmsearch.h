// The walk over a mailbox's messages that remote access and telephone
// forwarding share: a directory search over the record files "icm*.txt" of
// the program directory (in the store's one order of messages,
// messages::listedBefore), and the step that skips records of other
// mailboxes.
#pragma once

#include "messages/store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace telephony {

// The directory search. The names are taken when the search begins; a file
// deleted meanwhile is found unreadable and skipped by skiptoMailBox.
class icmsearch {
public:
    // Begins the search; false when there is no record file.
    bool begin();
    // Moves to the next record file; false when there is none.
    bool next();
    // The file name of the current match (up to 255 characters).
    const std::string& name() const;

private:
    std::shared_ptr<const std::vector<messages::icmentry>> names; // the store's listing
    std::size_t index = 0;
};

// While `done` is 0: reads the current record and stops when it belongs to
// `mailbox` (-1 general: its text does not begin with '#'; 0..9: '#' and the
// digit), setting `wavPath` to the program directory, '/', the match's name
// without its extension and ".wav" (whole, however long: the answering
// script writes it so); a record of another mailbox, or one that cannot be
// read, moves the search on, and `done` becomes 1 when it runs out.
void skiptoMailBox(icmsearch& search, std::int32_t& done, int mailbox, std::string& wavPath);

} // namespace telephony
