// vIVRMessagePlay: what the two scripts that play a mailbox's messages to a
// caller share (remote access, vIVRRemotePlay, and the forwarding call,
// vIVRForwardPlay): the walk over the mailbox's messages, playing the
// current one (which marks it played) or "sysNMM.wav" once there is none,
// the step to the next, and the keys that act on the current message: '2'
// next, '3' delete (record, then recording; 0x408 to the main window) and go
// on, '7' again, '9' hang up.
//
// What starts the walk, what follows its end and the other keys are each
// script's own.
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

class vIVRMessagePlay : public vIVR {
public:
    explicit vIVRMessagePlay(int mailbox);

    void skiptoMailBox();

    std::int32_t done = 1; // no current message
    icmsearch search;      // over the record files
    std::string wavPath;   // the current message's recording
    std::int32_t mailbox;  // -1 general, 0..9

protected:
    // Plays the current message and marks it played, or "sysNMM.wav" when
    // the walk is done.
    void playCurrent();
    // Moves to the mailbox's next message (the walk is done when there is
    // none) and plays what playCurrent plays.
    void playNext();
    // The keys '2', '3', '7' and '9' as above; false for any other key.
    bool messageKey(char key);
};

// Deletes the current message of a walk: its record file, then `wavPath`;
// then tells the main window of `ln` (0x408).
void deleteCurrentMessage(line* ln, const icmsearch& search, const std::string& wavPath);

// Marks the current message of a walk played (it is no longer new) and tells
// the main window of `ln` (0x408), once per message.
void markCurrentPlayed(line* ln, const icmsearch& search);

} // namespace telephony
