// Recovery of the message store at start-up.
//
// A call's recording exists from the start of recording, its record only
// from the end of the call; a crash or kill in between leaves a recording
// nobody can list, whose header may still count 0 frames (the writer
// refreshes it once a second, gen/wavfile.h). recoverMessages() finds every
// "icm*.wav" of the program directory:
//   - an unfinished header is repaired from the data on disk (any file);
//   - a recording without its record gets one: "YY-MM-DD hh:mm recovered "
//     from the id's time, then the length of the audio (" m:ss", or " No
//     Message" under 4 s), as any record ends; it is logged and returned,
//     so that the caller announces it as a new message.
// Before that, the temporaries a kill left in a record write (".tmp-icm…
// .txt-XXXXXX") are removed; one holding a whole record whose record is
// missing becomes that record first (filed and returned as above).
// Records whose recording is missing or empty stay as they are (listed,
// nothing to play). A file that is not a recording of ours (another layout,
// a link, a name that is not "icm" + an id) is left alone and logged.
//
// Usage (at start-up, after the program directory is locked):
//     for (messages::msgid id : messages::recoverMessages())
//         announce(id);
//
// Loop thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "messages/msgid.h"

namespace messages {

// The caller piece of a recovered record.
inline constexpr const char* recoveredCaller = "recovered";

// Repairs and files as above; the ids of the records written, in time order.
std::vector<msgid> recoverMessages();

// The same in steps, for a start that must not hold the loop: the
// recordings to look at (their names, in time order), then each one alone.
// recoverRecording gives the id when it filed a record for it.
// The temporaries step alone comes first: its ids, in time order.
std::vector<msgid> recoverRecordTemporaries();
std::vector<std::string> recordingsToRecover();
std::optional<msgid> recoverRecording(const std::string& wav);

} // namespace messages
