// vIVRRemotePlay: playing a mailbox's messages to a caller who entered its
// password (remote access).
//
// The messages play one after another, oldest first, then "sysNMM.wav" (no
// more messages) and the script waits. Keys: '1' from the first message
// again, '2' the next message, '3' delete the current message (record, then
// recording; 0x408 to the main window) and go on, '7' the current message
// again, '9' hang up, '*' back to password entry. Starting clears the
// unplayed-messages flag.
#pragma once

#include "telephony/vivrmessageplay.h"

namespace telephony {

class vIVRRemotePlay : public vIVRMessagePlay {
public:
    explicit vIVRRemotePlay(int mailbox);

    void start() override;
    void press(char key) override;
    void playcomplete() override;
};

} // namespace telephony
