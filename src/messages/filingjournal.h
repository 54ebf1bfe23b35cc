// The filing journal: "filing.jnl" beside the message store, so that a
// message whose filing a kill cut short is filed at the next start, and
// every step of it exactly once.
//
// Filing a message is several steps after its record is written: the
// call-log line, the announcement (unplayed flag, window, forwarding) and
// the mail. Before the record is written, its text and notification are
// appended as a "begun" line; each step done appends a line of its own.
// A filing with all three steps is finished. At the start, the filings
// begun and not finished are read back: a record that was never written is
// written from the journal (the caller's number kept), and the steps not
// yet done are done. The journal is then rewritten with only those
// filings, so it stays small.
//
// Lines (text, LF-ended):  "<id> B <wParam> <hex of the record's text>"
//                          "<id> L" | "<id> A" | "<id> M"
// A line that cannot be parsed (a cut last line) is passed over. Writes
// that fail are passed over too: the journal only ever adds what a kill
// would lose.
//
// Loop thread only.
#pragma once

#include "messages/msgid.h"

#include <string>
#include <string_view>
#include <vector>

namespace messages {

inline constexpr const char* filingJournalName = "filing.jnl";

// The steps of a filing after its record.
enum class filingstep : char {
    logged = 'L',    // the call-log line is written
    announced = 'A', // unplayed flag, window, forwarding
    mailed = 'M',    // the mail is done with (sent, failed, or not due)
};

// A filing begun: the 0x407 wParam and the record's text.
void journalBegin(msgid id, int wParam, std::string_view text);
void journalMark(msgid id, filingstep step);

struct unfinishedfiling {
    msgid id = 0;
    int wParam = 0;
    std::string text;  // the record's text
    std::string steps; // the steps done, as their letters
    bool done(filingstep s) const { return steps.find(static_cast<char>(s)) != std::string::npos; }
};

// The filings begun and not finished, in the journal's order.
std::vector<unfinishedfiling> unfinishedFilings();
// Replaces the journal with these filings (none: the journal is removed).
void rewriteJournal(const std::vector<unfinishedfiling>& keep);

} // namespace messages
