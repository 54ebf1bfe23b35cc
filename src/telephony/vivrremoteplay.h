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

#include "telephony/icmsearch.h"
#include "telephony/vivr.h"

#include <cstdint>
#include <string>

namespace telephony {

inline constexpr const char* promptNoMoreMessages = "sysNMM.wav";
// Messages were deleted elsewhere (the main window reloads its list).
inline constexpr unsigned wmDelMessageMsg = 0x408;
// wParam of 0x408 when a message was played, not deleted (its played mark
// changed; the list shows it again).
inline constexpr std::uintptr_t delMessagePlayed = 1;

class vIVRRemotePlay : public vIVR {
public:
    explicit vIVRRemotePlay(int mailbox);

    void start() override;
    void press(char key) override;
    void playcomplete() override;
    void skiptoMailBox();

    std::int32_t done = 1; // no current message
    icmsearch search;      // over the record files
    std::string wavPath;   // the current message's recording
    std::int32_t mailbox;  // -1 general, 0..9

private:
    void playCurrent();
};

// Deletes the current message of a walk: its record file, then `wavPath`;
// then tells the main window of `ln` (0x408). Shared by the forwarding script.
void deleteCurrentMessage(line* ln, const icmsearch& search, const std::string& wavPath);

// Marks the current message of a walk played (it is no longer new) and tells
// the main window of `ln` (0x408), once per message. Shared by the
// forwarding script.
void markCurrentPlayed(line* ln, const icmsearch& search);

} // namespace telephony
