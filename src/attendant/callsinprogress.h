// The calls on the lines now, as "orukepora --status" and the window show
// them, and the listening requests that reach the running attendant through
// the single-instance channel (whose peer check admits only the owner's own
// processes):
//
//     screen N     listen to the message being recorded on line N
//     screen stop  stop listening
//     screen pickup N   take the call on line N (its message is filed as taken)
//     screen hangup     hang the taken call up
//
// Each answer is one line of text ending in "\n"; "error: ..." when the
// request cannot be done.
//
// Loop thread.
#pragma once

#include "messages/msgid.h"

#include <string>
#include <vector>

namespace attendant {

class attendant;

struct callinprogress {
    int line = 0;                // the line's slot (0..31), as the status names it
    std::string caller;          // the caller identification ("No Caller ID", ...)
    int seconds = 0;             // since the call connected
    bool recording = false;      // a message is being recorded (it may be listened to)
    bool heard = false;          // it is being listened to
    bool taken = false;          // the owner took it
    messages::msgid message = 0; // while recording: the message it records into, else 0
};

// The calls on the open lines, by line.
std::vector<callinprogress> callsInProgress(const attendant& att);

// "calls in progress: none", or one line per call:
//     call on line 0: 5551234, 12 s, recording, listened to
//     call on line 1: 5550000, 40 s, taken
std::string callsReport(const attendant& att);

// The answer to a listening request; empty when `request` is none.
std::string screenRequest(attendant& att, const std::string& request);

} // namespace attendant
